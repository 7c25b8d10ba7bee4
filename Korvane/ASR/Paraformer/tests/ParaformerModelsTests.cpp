#include "Korvane/ASR/Paraformer/ParaformerModels.h"

#include "Korvane/ASR/ASRError.h"
#include "Korvane/ASR/Paraformer/ParaformerManager.h"
#include "Korvane/ASR/TokenVocabularyFile.h"
#include "Korvane/ModelHub/Repo.h"
#include "Korvane/tests/FailureDescription.h"
#include "Korvane/tests/HubRepositoryFixtures.h"
#include "ParaformerModelStandIns.h"
#include "platform/foundation/StandardDirectories.h"
#include "platform/testing/LoopbackHub.h"
#include "platform/testing/TemporaryDirectory.h"

#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

namespace korvane {
namespace {

namespace fs = std::filesystem;
using platform::coreml::MLComputeUnits;
using platform::testing::TemporaryDirectory;
using testing::describe;

const std::vector<std::vector<float>> someLogits = {{0, 0, 0, 1}};
constexpr std::string_view someVocabulary = R"(["<blank>", "<s>", "</s>", "你"])";

TEST(TokenVocabularyFileTest, ReadsArraysAndObjectsOfDecimalIds) {
    using TokenVocabularyFile::parse;
    using Vocabulary = TokenVocabularyFile::Vocabulary;
    EXPECT_EQ(parse(R"(["a", "b", "c"])"), (Vocabulary{{0, "a"}, {1, "b"}, {2, "c"}}));
    // A key that is no decimal number drops its entry and leaves the rest: ids 0 and 5 survive,
    // and the gap between them is kept.
    EXPECT_EQ(parse(R"({"0": "a", "5": "f", "x": "skipped"})"), (Vocabulary{{0, "a"}, {5, "f"}}));
    // A leading sign is part of the number, but the whole key must be one: 12a does not become 12.
    EXPECT_EQ(parse(R"({"-1": "minus", "+7": "plus", "3.5": "no", "12a": "no"})"),
              (Vocabulary{{-1, "minus"}, {7, "plus"}}));
    // Values are stricter than keys: one that is not a string fails the whole parse, in the array
    // and the object form alike.
    EXPECT_FALSE(parse(R"(["a", 1])").has_value());
    EXPECT_FALSE(parse(R"({"0": 1})").has_value());
    EXPECT_FALSE(parse("\"text\"").has_value());
    EXPECT_FALSE(parse("[\"a\",").has_value());
}

TEST(ParaformerModelsTest, CompletenessDependsOnThePrecision) {
    TemporaryDirectory tmp;
    testing::writeParaformerModels(tmp.path(), someLogits, someVocabulary, true);
    EXPECT_TRUE(ParaformerModels::modelsExist(tmp.path(), ParaformerPrecision::int8));
    EXPECT_FALSE(ParaformerModels::modelsExist(tmp.path(), ParaformerPrecision::fp16));
    EXPECT_EQ(ParaformerModels::requiredFiles(ParaformerPrecision::fp16),
              (std::set<std::string>{"ParaformerPreprocessor.mlmodelc", "ParaformerEncoder.mlmodelc",
                                     "ParaformerCifAlphas.mlmodelc", "ParaformerDecoder.mlmodelc", "vocab.json"}));
    EXPECT_EQ(paraformerPrecision("int8"), ParaformerPrecision::int8);
    EXPECT_FALSE(paraformerPrecision("INT8").has_value());
}

TEST(ParaformerModelsTest, LoadsTheFourBundlesAndTheVocabulary) {
    TemporaryDirectory tmp;
    testing::writeParaformerPreprocessor(tmp.path());
    testing::writeParaformerEncoder(tmp.path(), "ParaformerEncoder_int8");
    // Only a package: compiled on load.
    testing::writeParaformerCifAlphas(tmp.path(), "alphas", true);
    testing::writeParaformerDecoder(tmp.path(), someLogits, "ParaformerDecoder_int8");
    testing::writeParaformerVocabulary(tmp.path(), R"({"0": "<blank>", "5": "好", "x": "skipped"})");

    const ParaformerModels models = ParaformerModels::load(tmp.path(), ParaformerPrecision::int8);
    EXPECT_EQ(models.vocabulary, (std::map<std::int64_t, std::string>{{0, "<blank>"}, {5, "好"}}));
    EXPECT_EQ(models.preprocessor->configuration().computeUnits, MLComputeUnits::cpuOnly);
    EXPECT_EQ(models.encoder->configuration().computeUnits, MLComputeUnits::cpuAndNeuralEngine);
    EXPECT_EQ(models.cifAlphas->configuration().computeUnits, MLComputeUnits::cpuAndNeuralEngine);
    // The output name was handed to writeParaformerCifAlphas above, so finding it shows that the
    // compiled package is the model that was loaded.
    EXPECT_TRUE(models.cifAlphas->modelDescription().outputDescriptionsByName.contains("alphas"));
    EXPECT_EQ(models.decoder->configuration().computeUnits, MLComputeUnits::cpuAndNeuralEngine);
    EXPECT_FALSE(fs::exists(tmp / "ParaformerCifAlphas.mlmodelc"));
}

TEST(ParaformerModelsTest, MissingBundlesAndMalformedVocabulariesAreProcessingFailures) {
    TemporaryDirectory tmp;
    testing::writeParaformerModels(tmp.path(), someLogits, R"(["<blank>", 3])");
    EXPECT_EQ(describe([&] { ParaformerModels::load(tmp.path()); }),
              "ASR processing failed: Failed to parse vocab.json (expected array or dict)");
    // The vocabulary is still malformed here, yet the missing encoder is what gets reported:
    // bundles are looked up before vocab.json is parsed.
    EXPECT_EQ(describe([&] { ParaformerModels::load(tmp.path(), ParaformerPrecision::int8); }),
              "ASR processing failed: Paraformer model not found: ParaformerEncoder_int8");
    fs::remove(tmp / "vocab.json");
    EXPECT_THROW(ParaformerModels::load(tmp.path()), std::exception);
}

class ParaformerModelsDownloadTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Has to be set before a test calls download(), because the model folder is derived from
        // it; folder() spells out the result.
        settings.environment.set("XDG_DATA_HOME", (tmp / "data").string());
        // The repository holds both precisions.
        testing::writeParaformerModels(tmp / "staging", someLogits, someVocabulary);
        testing::writeParaformerEncoder(tmp / "staging", "ParaformerEncoder_int8");
        testing::writeParaformerDecoder(tmp / "staging", someLogits, "ParaformerDecoder_int8");
        testing::hostFiles(hub, remotePath(Repo::paraformerLargeZh), revision(Repo::paraformerLargeZh),
                           testing::filesBelow(tmp / "staging"));
    }
    // Counts file downloads: a request counts when its path starts with the remote path followed
    // by /resolve/, so other calls to the hub leave the number alone.
    std::size_t fetches() const {
        std::size_t count = 0;
        const std::string prefix = "/" + std::string(remotePath(Repo::paraformerLargeZh)) + "/resolve/";
        for (const auto& request : hub.requests())
            if (request.path.rfind(prefix, 0) == 0) ++count;
        return count;
    }
    fs::path folder() const { return tmp / "data" / "Korvane" / "Models" / "paraformer-large-zh"; }

    platform::testing::LoopbackHub hub;
    // Built from hub, so hub must stay declared above it; destruction runs in reverse and ends
    // settings before hub.
    testing::HubSettings settings{hub};
    TemporaryDirectory tmp;
};

TEST_F(ParaformerModelsDownloadTest, ForcedDownloadOfAMissingFolderGoesAhead) {
    ASSERT_FALSE(fs::exists(folder()));
    EXPECT_EQ(ParaformerModels::download(ParaformerPrecision::fp16, true), folder());
    EXPECT_TRUE(ParaformerModels::modelsExist(folder(), ParaformerPrecision::fp16));
    // Complete now: a plain download fetches nothing more.
    const std::size_t fetched = fetches();
    EXPECT_EQ(ParaformerModels::download(), folder());
    EXPECT_EQ(fetches(), fetched);
}

TEST_F(ParaformerModelsDownloadTest, DownloadAndLoadRepairsADamagedBundleWithOneRefetch) {
    const ParaformerModels first = ParaformerModels::downloadAndLoad();
    EXPECT_EQ(first.vocabulary.at(3), "你");
    const std::size_t fetched = fetches();

    // A program that no longer parses: the cache is to blame, so it is
    // fetched once more and the load succeeds.
    std::ofstream(folder() / "ParaformerCifAlphas.mlmodelc" / "model.mil", std::ios::trunc) << "garbage";
    const ParaformerModels second = ParaformerModels::downloadAndLoad();
    EXPECT_EQ(second.vocabulary.size(), 4u);
    // More requests than before prove that the repair went back to the hub; how many files it
    // fetched is left open.
    EXPECT_GT(fetches(), fetched);
}

// Without a home folder there is no model folder: the recognizer refuses
// rather than fall back to the shared temporary folder, where any local
// user could plant models for it to run.
TEST(ParaformerModelFolderTest, NoApplicationSupportFolderIsAnError) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to become a user without a password entry";
    // The environment and user id are changed in a child process, as giving up root cannot be
    // undone and would spoil the tests that follow.
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        ::unsetenv("HOME");
        ::unsetenv("XDG_DATA_HOME");
        // A user id the password database does not know.
        if (::setresuid(64999, 64999, 64999) != 0) ::_exit(10);
        // The exit status carries the result to the parent: 0 to 4 refusals, or 10 when the user
        // id could not be changed.
        int refused = 0;
        // Counts StandardDirectoryError alone. Other exceptions are swallowed uncounted, so that
        // none of them carries the child past _exit and into the rest of the test program.
        const auto expectRefusal = [&](const std::function<void()>& action) {
            try {
                action();
            } catch (const platform::foundation::StandardDirectoryError&) {
                ++refused;
            } catch (...) {
            }
        };
        expectRefusal([] { ParaformerModels::modelsRoot(); });
        expectRefusal([] { ParaformerModels::download(); });
        expectRefusal([] { ParaformerModels::downloadAndLoad(); });
        expectRefusal([] { ParaformerManager::load(); });
        ::_exit(refused);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    // WEXITSTATUS has a meaning only after a normal exit; a child killed by a signal stops the
    // test here.
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 4);
}

} // namespace
} // namespace korvane
