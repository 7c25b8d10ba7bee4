/*
 * Runs the download, load and existence checks of ParakeetLanguageModels against a loopback hub
 * that serves tiny stand-alone bundles. The fixture hosts five bundles and points the data
 * directory into a temporary folder; the hub has no vocabulary, so tests write tokens.json into
 * the cache folder themselves. Each bundle's output has its own name, which is how a test learns
 * which file was loaded. Tests that read the log do their loading inside captureJournal, where a
 * failed check ends in ::_exit(3) instead of a gtest assertion, and then examine the captured
 * lines.
 */
#include "Korvane/ASR/ParakeetLanguage/ParakeetLanguageModels.h"

#include "Korvane/ASR/AsrModelsError.h"
#include "Korvane/ModelHub/ModelHub.h"
#include "Korvane/ModelHub/Repo.h"
#include "Korvane/tests/HubRepositoryFixtures.h"
#include "platform/coreml/testing/TestBundleWriter.h"
#include "platform/log/testing/JournalCapture.h"
#include "platform/testing/LoopbackHub.h"
#include "platform/testing/TemporaryDirectory.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

namespace korvane {
namespace {

namespace fs = std::filesystem;
using platform::log::testing::captureJournal;
using platform::log::testing::JournalCapture;
using platform::testing::TemporaryDirectory;

// Two encoder precisions, a joint network and a vocabulary of its own name.
struct BothEncoders {
    static constexpr int blankId = 3000;
    static constexpr Repo repo = Repo::parakeetJa;
    static constexpr std::string_view displayName = "Parakeet Test";
    static constexpr std::string_view loggerCategory = "ParakeetTestModels";
    static constexpr std::string_view preprocessorFile = "Preprocessor.mlmodelc";
    static constexpr std::string_view encoderFile = "Encoder.mlmodelc";
    static constexpr std::string_view decoderFile = "Decoderv2.mlmodelc";
    static constexpr std::string_view vocabularyFile = "tokens.json";
    static constexpr std::optional<std::string_view> jointFile = "Jointerv2.mlmodelc";
    static constexpr bool hasInt8Encoder = true;
    static constexpr std::optional<std::string_view> fp32EncoderFile = "Encoder_fp32.mlmodelc";
};

// One encoder, no joint network.
struct NoJoint : BothEncoders {
    // Differs from the inherited 3000, so reading 7 back shows that the value came from this
    // description.
    static constexpr int blankId = 7;
    static constexpr std::optional<std::string_view> jointFile = std::nullopt;
    static constexpr bool hasInt8Encoder = false;
    static constexpr std::optional<std::string_view> fp32EncoderFile = std::nullopt;
};

// An 8-bit encoder described without its float twin.
struct Int8Only : BothEncoders {
    static constexpr std::optional<std::string_view> fp32EncoderFile = std::nullopt;
};

static_assert(ParakeetLanguageModelConfig<BothEncoders>);

// A tiny bundle whose single output is named `output`, so a test can tell
// which bundle was loaded.
void writeBundle(const fs::path& folder, std::string_view file, std::string_view output) {
    // The name goes into the program three times: as the variable, as the operation's name and as
    // the returned value. For "mel" the program ends in "-> (mel);".
    const std::string name(output);
    const std::string program = "program(1.3)\n{\n    func main<ios17>(tensor<fp32, [1, 4]> x) {\n"
                                "            tensor<fp32, [1, 4]> " +
                                name + " = relu(x = x)[name = string(\"" + name + "\")];\n        } -> (" + name +
                                ");\n}\n";
    // stem() drops the extension, so "Encoder_fp32.mlmodelc" is written under the name
    // "Encoder_fp32".
    platform::coreml::testing::TestBundleWriter(program).write(folder, fs::path(file).stem().string());
}

// Needs a model with at least one output, since begin() is dereferenced unchecked. The bundles
// from writeBundle have exactly one, so the first is the one meant.
std::string outputOf(const platform::coreml::MLModel& model) {
    return model.modelDescription().outputDescriptionsByName.begin()->first;
}

// Returns the messages in journal order. The category must match exactly, which separates the
// lines of the models ("ParakeetTestModels") from those of the recovery ("DownloadUtils").
std::vector<std::string> messages(const JournalCapture& capture, std::string_view category) {
    std::vector<std::string> result;
    for (auto entry : capture.entries)
        if (entry["LOG_CATEGORY"] == category) result.push_back(entry["MESSAGE"]);
    return result;
}

bool contains(const std::vector<std::string>& lines, std::string_view prefix) {
    // rfind with position 0 can match just at the start of the line, so a prefix such as "First
    // load failed: " is found whatever error text follows it.
    for (const auto& line : lines)
        if (line.rfind(prefix, 0) == 0) return true;
    return false;
}

// Shared setting of the hub tests: a hub with the bundles, settings that lead to it, and a
// temporary data directory.
class ParakeetLanguageModelsTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Has to come before a test asks for the default cache directory, which is expected below
        // this path.
        settings.environment.set("XDG_DATA_HOME", (tmp / "data").string());
        // Staging lies outside the data directory, so a bundle gets into the cache folder through
        // a download and not by being written here.
        const fs::path staging = tmp / "staging";
        writeBundle(staging, "Preprocessor.mlmodelc", "mel");
        writeBundle(staging, "Encoder.mlmodelc", "int8_encoded");
        writeBundle(staging, "Encoder_fp32.mlmodelc", "fp32_encoded");
        writeBundle(staging, "Decoderv2.mlmodelc", "decoded");
        writeBundle(staging, "Jointerv2.mlmodelc", "joined");
        testing::hostFiles(hub, remotePath(Repo::parakeetJa), revision(Repo::parakeetJa), testing::filesBelow(staging));
    }
    // Spelled out by hand rather than taken from the tested class, so that the first test can
    // compare the two.
    fs::path folder() const { return tmp / "data" / "Korvane" / "Models" / "parakeet-ja"; }
    void writeVocabulary(std::string_view name, std::string_view json) const {
        // Tests call this before any download has made the folder, and ofstream does not create
        // directories.
        fs::create_directories(folder());
        std::ofstream(folder() / name, std::ios::binary) << json;
    }
    // A bundle is a folder and its files are requested one by one, so a single download can add
    // more than one to this count. Callers therefore compare counts from before and after instead
    // of expecting a fixed number.
    std::size_t fetchesOf(std::string_view file) const {
        std::size_t count = 0;
        for (const auto& request : hub.requests())
            if (request.path.find("/resolve/") != std::string::npos &&
                request.path.find("/" + std::string(file) + "/") != std::string::npos)
                ++count;
        return count;
    }

    // Must stay ahead of settings, which is built from it; members are constructed in the order
    // they are declared.
    platform::testing::LoopbackHub hub;
    testing::HubSettings settings{hub};
    TemporaryDirectory tmp;
};

TEST_F(ParakeetLanguageModelsTest, ASetWithoutJointLoadsTheOnlyEncoderWhateverTheFlag) {
    EXPECT_EQ(ParakeetLanguageModels<NoJoint>::defaultCacheDirectory(), folder());
    // The key "x" is not a number and is dropped, which leaves the 2 tokens named in the success
    // message below.
    writeVocabulary("tokens.json", R"({"0": "▁a", "1": "b", "x": "skipped"})");
    const auto capture = captureJournal([&] {
        // Both values of the flag must give the bundle under encoderFile, because this description
        // has no second encoder.
        for (const bool useInt8 : {true, false}) {
            const auto models = ParakeetLanguageModels<NoJoint>::downloadAndLoad(std::nullopt, useInt8);
            if (models.joint != nullptr || models.blankId != 7 || outputOf(*models.encoder) != "int8_encoded" ||
                models.vocabulary != std::map<std::int64_t, std::string>{{0, "▁a"}, {1, "b"}})
                ::_exit(3);
        }
    });
    if (!capture) GTEST_SKIP() << "no private journal";
    const auto lines = messages(*capture, "ParakeetTestModels");
    // std::count compares whole lines, so one ending in ", and joint" would not match. The 2 are
    // the two passes of the loop.
    EXPECT_EQ(std::count(lines.begin(), lines.end(), "Loaded preprocessor, encoder (default), decoder"), 2);
    EXPECT_TRUE(contains(lines, "Successfully loaded Parakeet Test models with 2 tokens"));
}

TEST_F(ParakeetLanguageModelsTest, EncoderChoiceAndItsLabel) {
    writeVocabulary("tokens.json", R"(["<blank>", "a"])");
    // The third argument asks for the float encoder as well, so that one folder can serve both
    // loads below.
    ParakeetLanguageModels<BothEncoders>::download(std::nullopt, true, true);
    EXPECT_TRUE(fs::exists(folder() / "Encoder_fp32.mlmodelc"));

    const auto capture = captureJournal([&] {
        const auto fp32 = ParakeetLanguageModels<BothEncoders>::load(folder(), false);
        // Without a float encoder described, a clear flag still loads the
        // 8-bit one, under the label the flag asks for.
        const auto int8Only = ParakeetLanguageModels<Int8Only>::load(folder(), false);
        // The output name is the proof of which encoder was loaded; the logged label cannot tell
        // the two loads apart.
        if (outputOf(*fp32.encoder) != "fp32_encoded" || outputOf(*int8Only.encoder) != "int8_encoded" ||
            outputOf(*fp32.joint) != "joined" || fp32.blankId != 3000)
            ::_exit(3);
    });
    if (!capture) GTEST_SKIP() << "no private journal";
    const auto lines = messages(*capture, "ParakeetTestModels");
    // Both loads write this same line, hence 2.
    EXPECT_EQ(std::count(lines.begin(), lines.end(), "Loaded preprocessor, encoder (fp32), decoder, and joint"), 2)
        << ::testing::PrintToString(lines);
}

TEST(ParakeetLanguageModelsExistenceTest, EitherEncoderAndTheVocabularyAreNeeded) {
    TemporaryDirectory tmp;
    // Empty folders are enough here, as modelsExist is expected to look for presence and not to
    // load anything.
    for (std::string_view file : {"Preprocessor.mlmodelc", "Decoderv2.mlmodelc", "Jointerv2.mlmodelc"})
        fs::create_directories(tmp / file);
    std::ofstream(tmp / "tokens.json") << "[]";
    // All but an encoder is in place at this point, so the missing encoder alone decides the
    // answer.
    EXPECT_FALSE(ParakeetLanguageModels<BothEncoders>::modelsExist(tmp.path()));
    fs::create_directories(tmp / "Encoder_fp32.mlmodelc");
    EXPECT_TRUE(ParakeetLanguageModels<BothEncoders>::modelsExist(tmp.path()));
    // Only the 8-bit name counts when no float twin is described.
    EXPECT_FALSE(ParakeetLanguageModels<Int8Only>::modelsExist(tmp.path()));
    // An encoder is still there, so this isolates the vocabulary as the missing part.
    fs::remove(tmp / "tokens.json");
    EXPECT_FALSE(ParakeetLanguageModels<BothEncoders>::modelsExist(tmp.path()));
}

TEST_F(ParakeetLanguageModelsTest, VocabularyFailures) {
    // Missing: reported under the usual name, whatever the description calls it.
    try {
        // The bundles can be fetched, but the hub has no tokens.json and none was written, so the
        // vocabulary is what is missing.
        ParakeetLanguageModels<NoJoint>::downloadAndLoad();
        ADD_FAILURE() << "no failure";
    } catch (const AsrModelsError& error) {
        const auto* missing = std::get_if<AsrModelsError::ModelNotFound>(&error.errorCase());
        // A fatal assertion, because the pointer is dereferenced in the next lines.
        ASSERT_NE(missing, nullptr);
        EXPECT_EQ(missing->name, "vocab.json");
        // The location keeps the described file name, tokens.json, although the reported name is
        // the usual one.
        EXPECT_EQ(missing->location, folder() / "tokens.json");
    }
    // Valid JSON, but the value is a number and not a string, so it counts as neither accepted
    // form.
    writeVocabulary("tokens.json", R"({"0": 1})");
    try {
        ParakeetLanguageModels<NoJoint>::load(folder());
        ADD_FAILURE() << "no failure";
    } catch (const AsrModelsError& error) {
        EXPECT_STREQ(error.what(),
                     "Failed to load ASR models: Failed to parse vocab.json - expected array or dictionary format");
    }
}

TEST_F(ParakeetLanguageModelsTest, ADamagedBundleIsPurgedAndFetchedOnceMore) {
    writeVocabulary("tokens.json", "[]");
    ParakeetLanguageModels<NoJoint>::download();
    // Taken after the first download, so that a higher count at the end proves a second fetch.
    const std::size_t fetched = fetchesOf("Decoderv2.mlmodelc");
    // The bundle folder and its file stay in place, so the damage shows up when the model is
    // loaded and not as a missing file.
    std::ofstream(folder() / "Decoderv2.mlmodelc" / "model.mil", std::ios::trunc) << "garbage";
    const auto capture = captureJournal([&] {
        const auto models = ParakeetLanguageModels<NoJoint>::load(folder());
        if (outputOf(*models.decoder) != "decoded") ::_exit(3);
    });
    if (!capture) GTEST_SKIP() << "no private journal";
    const auto lines = messages(*capture, "DownloadUtils");
    EXPECT_TRUE(contains(lines, "First load failed: "));
    // The whole set of bundles is purged, not just the damaged one. The vocabulary is not in the
    // list, which matters because this hub could not supply it again.
    EXPECT_TRUE(contains(lines, "Deleting Preprocessor.mlmodelc, Encoder.mlmodelc, Decoderv2.mlmodelc and "
                                "re-downloading"));
    EXPECT_GT(fetchesOf("Decoderv2.mlmodelc"), fetched);
}

TEST_F(ParakeetLanguageModelsTest, OfflineModeRethrowsAndLeavesTheCacheAlone) {
    writeVocabulary("tokens.json", "[]");
    ParakeetLanguageModels<NoJoint>::download();
    std::ofstream(folder() / "Decoderv2.mlmodelc" / "model.mil", std::ios::trunc) << "garbage";
    // Baseline for the last check: after this point not a single request may reach the hub.
    const std::size_t requests = hub.requests().size();
    const auto capture = captureJournal([&] {
        // Switched on after the download above, which needs the hub.
        ModelHub::setOfflineMode(true);
        bool thrown = false;
        try {
            ParakeetLanguageModels<NoJoint>::load(folder());
        } catch (const std::exception&) {
            thrown = true;
        }
        if (!thrown) ::_exit(3);
    });
    if (!capture) GTEST_SKIP() << "no private journal";
    EXPECT_TRUE(contains(messages(*capture, "DownloadUtils"), "Offline mode: load failed and re-download blocked. "))
        << ::testing::PrintToString(messages(*capture, "DownloadUtils")) << capture->standardError;
    // This line belongs to the purge and re-download, which must not start in offline mode.
    EXPECT_FALSE(contains(messages(*capture, "DownloadUtils"), "First load failed: "));
    std::ifstream damaged(folder() / "Decoderv2.mlmodelc" / "model.mil");
    // The damaged text still being there shows that nothing was deleted or replaced.
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(damaged), {}), "garbage");
    EXPECT_EQ(hub.requests().size(), requests);
}

TEST_F(ParakeetLanguageModelsTest, AForcedDownloadReplacesOnlyTheRepositoryFolder) {
    // Also creates the folder that stale.txt is written into.
    writeVocabulary("tokens.json", "[]");
    std::ofstream(folder() / "stale.txt") << "old";
    // The last argument forces the download. The stale file is on no hub, so it disappears just if
    // the old folder is removed first.
    EXPECT_EQ(ParakeetLanguageModels<NoJoint>::download(std::nullopt, true, false, true), folder());
    EXPECT_FALSE(fs::exists(folder() / "stale.txt"));
    EXPECT_TRUE(fs::exists(folder() / "Decoderv2.mlmodelc"));

    // Any other folder holds someone else's files: refused before anything
    // is deleted.
    const fs::path elsewhere = tmp / "data" / "Documents";
    fs::create_directories(elsewhere);
    std::ofstream(elsewhere / "notes.txt") << "keep";
    // The same call as above except for the folder, so the folder is what causes the refusal.
    EXPECT_THROW(ParakeetLanguageModels<NoJoint>::download(elsewhere, true, false, true), AsrModelsError);
    EXPECT_TRUE(fs::exists(elsewhere / "notes.txt"));
}

} // namespace
} // namespace korvane
