/*
 * Checks, with GoogleTest, how a CTC model set is located, downloaded and loaded, from the
 * variant's name to the encoder and its vocabulary. The tests build folders from two tiny bundles
 * and a vocab.json, then compare the loaded values, or the failure text that runLogged hands back
 * as its outcome, with exact expectations. The hub tests share a fixture that serves one
 * repository from a loopback server and redirects XDG_DATA_HOME, which has to happen before the
 * code under test asks for its default folder. Checks on log lines run where the journal could be
 * captured and are left out elsewhere.
 */
#include "Korvane/ModelHub/DownloadPhase.h"
#include "Korvane/ModelHub/DownloadProgress.h"
#include "Korvane/ModelHub/ModelHub.h"
#include "Korvane/VocabularyBoosting/CtcModelVariant.h"
#include "Korvane/VocabularyBoosting/CtcModels.h"
#include "Korvane/VocabularyBoosting/CustomVocabularyContext.h"
#include "Korvane/tests/HubRepositoryFixtures.h"
#include "Korvane/tests/TinyModelBundles.h"
#include "TokenizerFixture.h"
#include "platform/testing/LoopbackHub.h"
#include "platform/testing/TemporaryDirectory.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using korvane::CtcModels;
using korvane::CtcModelVariant;
using korvane::DownloadPhaseCompiling;
using korvane::DownloadProgress;
using korvane::testing::runLogged;
using korvane::testing::writeText;
using korvane::testing::writeTinyBundle;
using platform::coreml::MLComputeUnits;
using platform::testing::TemporaryDirectory;

// Leaves out vocab.json on purpose of completeness checks: modelsExist stays false until a test
// adds the vocabulary itself.
void writeBundles(const fs::path& folder) {
    writeTinyBundle(folder, "MelSpectrogram.mlmodelc");
    writeTinyBundle(folder, "AudioEncoder.mlmodelc");
}

// Joins the entries in the container's own order with a space after each, so the expected strings
// end in a space and also pin the order: ids -1, 3 and 4 give "-1=c 3=a 4=b ". An empty vocabulary
// gives "".
std::string keysOf(const CtcModels::Vocabulary& vocabulary) {
    std::string keys;
    for (const auto& [id, text] : vocabulary) keys += std::to_string(id) + "=" + text + " ";
    return keys;
}

TEST(CtcModelVariantTest, RawValuesNamesAndRepositories) {
    EXPECT_EQ(korvane::allCtcModelVariants.size(), 2u);
    EXPECT_EQ(korvane::allCtcModelVariants[0], CtcModelVariant::ctc110m);
    EXPECT_EQ(korvane::ctcModelVariant("ctc06b"), CtcModelVariant::ctc06b);
    // The lookup is exact and case-sensitive; an unknown or empty raw value gives nullopt, not a
    // default variant.
    EXPECT_EQ(korvane::ctcModelVariant("CTC110M"), std::nullopt);
    EXPECT_EQ(korvane::ctcModelVariant(""), std::nullopt);
    EXPECT_EQ(korvane::displayName(CtcModelVariant::ctc110m), "Parakeet CTC 110M (hybrid)");
    EXPECT_EQ(korvane::folderName(korvane::repo(CtcModelVariant::ctc06b)), "parakeet-ctc-0.6b-coreml");
    platform::testing::ScopedEnvironment environment;
    TemporaryDirectory tmp;
    // The default folder is derived from this variable, so it must be set before the call below
    // for the result to lie under the temporary folder.
    environment.set("XDG_DATA_HOME", tmp.path().string());
    EXPECT_EQ(CtcModels::defaultCacheDirectory(CtcModelVariant::ctc06b),
              tmp.path() / "Korvane" / "Models" / "parakeet-ctc-0.6b-coreml");
}

TEST(CtcModelsTest, LoadDirectReadsTheFolderAndItsVocabulary) {
    TemporaryDirectory tmp;
    writeBundles(tmp.path());
    // Keys are parsed as signed integers: "+4" becomes 4 and "-1" stays -1. "x" and "" are no
    // integers and cost just their own entries, so five pairs leave three.
    writeText(tmp / "vocab.json", R"({"3": "a", "+4": "b", "-1": "c", "x": "d", "": "e"})");
    EXPECT_TRUE(CtcModels::modelsExist(tmp.path()));

    const CtcModels models = CtcModels::loadDirect(tmp.path(), CtcModelVariant::ctc06b);
    EXPECT_EQ(keysOf(models.vocabulary()), "-1=c 3=a 4=b ");
    EXPECT_EQ(models.directory(), tmp.path());
    EXPECT_EQ(models.variant(), CtcModelVariant::ctc06b);
    // The set's configuration matches the encoder's. The MelSpectrogram model carries a different
    // one that keeps it on the CPU, so the two must be checked apart.
    EXPECT_EQ(models.configuration().computeUnits, MLComputeUnits::cpuAndNeuralEngine);
    EXPECT_TRUE(models.configuration().allowLowPrecisionAccumulationOnGPU);
    EXPECT_EQ(models.melSpectrogram()->configuration().computeUnits, MLComputeUnits::cpuOnly);
    EXPECT_EQ(models.encoder()->configuration().computeUnits, MLComputeUnits::cpuAndNeuralEngine);

    // Loads a second time, now under log capture and without naming a variant. The lambda has to
    // return a string, which becomes the outcome.
    const auto run =
        runLogged(tmp.path(), [&] { return std::to_string(CtcModels::loadDirect(tmp.path()).vocabulary().size()); });
    // Checked ahead of the skip, so the load itself is verified even where no journal can be
    // captured.
    EXPECT_EQ(run.outcome, "3");
    if (!run.messages) GTEST_SKIP() << "no private mount namespace for a journal socket";
    const auto lines = run.of("CtcModels");
    // Counts instead of searching, so a line logged twice fails as well as a missing one.
    EXPECT_EQ(std::count(lines.begin(), lines.end(),
                         "CTC encoder loaded with computeUnits: cpuAndNeuralEngine (MelSpectrogram: cpuOnly)"),
              1);
    EXPECT_EQ(std::count(lines.begin(), lines.end(),
                         "Loaded MelSpectrogram directly from: " + (tmp / "MelSpectrogram.mlmodelc").string()),
              1);
}

// The same folder is broken in three ways in turn: no MelSpectrogram, no vocabulary, then an
// unreadable encoder. An exception arrives as "failed: " plus its message, so the full path in the
// text is compared too.
TEST(CtcModelsTest, LoadDirectFailuresNameWhatIsMissing) {
    TemporaryDirectory tmp;
    writeTinyBundle(tmp.path(), "AudioEncoder.mlmodelc");
    writeText(tmp / "vocab.json", "{}");
    EXPECT_FALSE(CtcModels::modelsExist(tmp.path()));
    EXPECT_EQ(runLogged(tmp.path(), [&] { return keysOf(CtcModels::loadDirect(tmp.path()).vocabulary()); }).outcome,
              "failed: ASR model 'MelSpectrogram' not found at: " + (tmp / "MelSpectrogram.mlmodelc").string());

    writeTinyBundle(tmp.path(), "MelSpectrogram.mlmodelc");
    // Both bundles are present by now, so the error has to name the vocabulary file and not a
    // bundle.
    fs::remove(tmp / "vocab.json");
    EXPECT_FALSE(CtcModels::modelsExist(tmp.path()));
    EXPECT_EQ(runLogged(tmp.path(), [&] { return keysOf(CtcModels::loadDirect(tmp.path()).vocabulary()); }).outcome,
              "failed: ASR model 'vocab.json' not found at: " + (tmp / "vocab.json").string());

    // A bundle that does not load and cannot be compiled fails with the
    // compiler's error rather than loading half a set.
    writeText(tmp / "AudioEncoder.mlmodelc" / "model.mil", "not a program");
    // Puts the vocabulary back, which leaves the damaged encoder as the sole reason for the load
    // to throw.
    writeText(tmp / "vocab.json", "{}");
    EXPECT_THROW(CtcModels::loadDirect(tmp.path()), std::exception);
}

// A vocabulary of the wrong shape is not an error but yields no tokens. In {"1": "a", "2": 3} the
// number under "2" discards the good entry "1" as well, whereas a key that is no integer loses
// just its own entry.
TEST(CtcModelsTest, AVocabularyThatIsNoObjectOfTextsIsEmpty) {
    TemporaryDirectory tmp;
    writeBundles(tmp.path());
    for (const std::string& text : {std::string(R"(["a", "b"])"), std::string(R"({"1": "a", "2": 3})")}) {
        SCOPED_TRACE(text);
        writeText(tmp / "vocab.json", text);
        const auto run = runLogged(tmp.path(), [&] { return keysOf(CtcModels::loadDirect(tmp.path()).vocabulary()); });
        EXPECT_EQ(run.outcome, "");
        // Moves on instead of skipping the test, so the outcome of the second text is still
        // checked without a journal.
        if (!run.messages) continue;
        const auto lines = run.of("CtcModels");
        EXPECT_NE(std::find(lines.begin(), lines.end(),
                            "Loaded CTC vocabulary with 0 tokens from " + (tmp / "vocab.json").string()),
                  lines.end());
    }
}

// The hub on 127.0.0.1 serving the CTC repository, with the package's
// model folder in a temporary application-support folder.
class CtcModelsHubTest : public ::testing::Test {
protected:
    void SetUp() override {
        settings.environment.set("XDG_DATA_HOME", (tmp / "data").string());
        TemporaryDirectory staging;
        writeBundles(staging.path());
        // No local vocabulary in these tests contains 7=hub, so the content alone tells whether a
        // vocabulary came from the hub.
        writeText(staging / "vocab.json", R"({"7": "hub"})");
        korvane::testing::hostFiles(hub, korvane::remotePath(korvane::Repo::parakeetCtc110m), "main",
                                    korvane::testing::filesBelow(staging.path()));
    }

    // Must be declared before settings, which is built from it: members are initialised in
    // declaration order and destroyed in reverse.
    platform::testing::LoopbackHub hub;
    korvane::testing::HubSettings settings{hub};
    TemporaryDirectory tmp;
};

TEST_F(CtcModelsHubTest, LoadWorksInTheVariantsFolderBesideTheGivenOneAndScalesProgress) {
    const fs::path given = tmp / "Models" / "my-vocabulary";
    const fs::path repository = tmp / "Models" / "parakeet-ctc-110m-coreml";
    // Two entries against the hub's one: the size of 2 checked below shows that the vocabulary is
    // read from the given folder, while the bundles go to the sibling folder named after the
    // repository.
    writeText(given / "vocab.json", R"({"0": "a", "1": "b"})");

    // Guards the list while reports arrive, so the test need not assume which thread calls back.
    // It is read without the lock once load has returned.
    std::mutex mutex;
    std::vector<DownloadProgress> reports;
    const CtcModels models = CtcModels::load(given, CtcModelVariant::ctc110m, [&](const DownloadProgress& progress) {
        std::lock_guard lock(mutex);
        reports.push_back(progress);
    });
    EXPECT_EQ(models.directory(), repository);
    EXPECT_EQ(models.vocabulary().size(), 2u);
    EXPECT_TRUE(fs::exists(repository / "MelSpectrogram.mlmodelc"));
    EXPECT_TRUE(fs::exists(repository / "AudioEncoder.mlmodelc"));
    EXPECT_FALSE(fs::exists(given / "AudioEncoder.mlmodelc"));
    EXPECT_FALSE(hub.requests().empty());

    // Stage 1 stays in the lower half, stage 2 in the upper; only stage 2
    // reaches the end, with the one nameless compiling report.
    ASSERT_FALSE(reports.empty());
    // Index of the first report above 0.5, or the size if there is none. Fractions 0.2, 0.5, 0.7,
    // 1.0 give 2; a later 0.4 would then fail the lower bound in the loop below.
    std::size_t firstUpper = reports.size();
    for (std::size_t i = 0; i < reports.size(); ++i) {
        if (reports[i].fractionCompleted > 0.5) {
            firstUpper = i;
            break;
        }
    }
    int namelessCompiling = 0;
    for (std::size_t i = 0; i < reports.size(); ++i) {
        SCOPED_TRACE(i);
        const double fraction = reports[i].fractionCompleted;
        if (i < firstUpper) {
            EXPECT_LE(fraction, 0.5);
        } else {
            // Exactly 0.5 is allowed on both sides of the split, since it ends the first half and
            // starts the second.
            EXPECT_GE(fraction, 0.5);
        }
        const auto* compiling = std::get_if<DownloadPhaseCompiling>(&reports[i].phase);
        // Compiling reports that carry a model name are not counted and may appear in either half.
        if (compiling != nullptr && compiling->modelName.empty()) {
            ++namelessCompiling;
            EXPECT_GE(i, firstUpper);
        }
        if (fraction >= 1.0) {
            EXPECT_GE(i, firstUpper);
        }
    }
    EXPECT_LE(namelessCompiling, 1);
    EXPECT_DOUBLE_EQ(reports.back().fractionCompleted, 1.0);
}

// The bundles alone do not make modelsExist true, and although the hub offers a vocab.json, load
// fails for want of one in the folder. With the vocabulary written, download returns the folder
// without a single request.
TEST_F(CtcModelsHubTest, ACompleteFolderIsNotFetchedAndAMissingVocabularyFailsTheLoad) {
    const fs::path folder = tmp / "Models" / "parakeet-ctc-110m-coreml";
    writeBundles(folder);
    EXPECT_FALSE(CtcModels::modelsExist(folder));
    const auto run = runLogged(tmp.path(), [&] { return keysOf(CtcModels::load(folder).vocabulary()); });
    EXPECT_EQ(run.outcome, "failed: ASR model 'vocab.json' not found at: " + (folder / "vocab.json").string());

    writeText(folder / "vocab.json", R"({"5": "x"})");
    // Forgets earlier traffic, so the check below sees just what download asks for.
    hub.clearRequests();
    EXPECT_EQ(CtcModels::download(folder, CtcModelVariant::ctc110m, false), folder);
    EXPECT_TRUE(hub.requests().empty());
    // The default folder is fetched with the repository's vocabulary.
    const CtcModels fetched = CtcModels::downloadAndLoad(std::nullopt);
    // This folder lies under the data home set in SetUp and was empty, so it is fetched and holds
    // 7=hub, not the 5=x written by hand above.
    EXPECT_EQ(fetched.directory(), tmp / "data" / "Korvane" / "Models" / "parakeet-ctc-110m-coreml");
    EXPECT_EQ(keysOf(fetched.vocabulary()), "7=hub ");
}

TEST_F(CtcModelsHubTest, LoadingWithCtcTokensEncodesEveryTermAfresh) {
    const fs::path folder = CtcModels::defaultCacheDirectory(CtcModelVariant::ctc110m);
    // The folder is filled by hand, tokenizer included, because the repository served by the
    // fixture has no tokenizer.json.
    writeBundles(folder);
    writeText(folder / "vocab.json", R"({"0": "<unk>"})");
    korvane::testing::writeTokenizerJson(folder, korvane::testing::smallBpeTokenizerJson);
    const fs::path file = tmp / "words.json";
    writeText(file, R"({"alpha": 0.7, "terms": [
        {"text": "ab", "tokenIds": [9], "ctcTokenIds": [7, 7], "aliases": ["a b"], "weight": 2.5},
        {"text": "Ab Cd"}]})");

    const auto [vocabulary, models] =
        korvane::CustomVocabularyContext::loadWithCtcTokens(file.string(), CtcModelVariant::ctc110m);
    EXPECT_EQ(models.directory(), folder);
    EXPECT_FLOAT_EQ(vocabulary.alpha, 0.7f);
    ASSERT_EQ(vocabulary.terms.size(), 2u);
    EXPECT_EQ(vocabulary.terms[0].text(), "ab");
    // The ids in the file are not trusted to fit this tokenizer: [7, 7] gives way to a new
    // encoding and tokenIds is cleared, while weight, aliases and text are kept. Id 10 is the form
    // with the word-start mark; without the mark the same letters encode to 6.
    EXPECT_EQ(vocabulary.terms[0].ctcTokenIds(), (std::vector<std::int64_t>{10}));
    EXPECT_EQ(vocabulary.terms[0].tokenIds(), std::nullopt);
    EXPECT_EQ(vocabulary.terms[0].weight(), 2.5f);
    EXPECT_EQ(vocabulary.terms[0].aliases(), (std::vector<std::string>{"a b"}));
    EXPECT_EQ(vocabulary.terms[1].text(), "Ab Cd");
    // The first id equals the one for "ab", so the capital letter makes no difference to the
    // encoding, though text() keeps its spelling.
    EXPECT_EQ(vocabulary.terms[1].ctcTokenIds(), (std::vector<std::int64_t>{10, 8, 5}));

    // The model folder is complete here, so the missing word list is what makes the call throw.
    EXPECT_THROW(
        korvane::CustomVocabularyContext::loadWithCtcTokens((tmp / "missing.json").string(), CtcModelVariant::ctc110m),
        std::exception);
}

} // namespace
