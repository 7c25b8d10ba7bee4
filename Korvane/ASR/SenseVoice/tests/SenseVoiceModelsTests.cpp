#include "Korvane/ASR/SenseVoice/SenseVoiceModels.h"

#include "Korvane/ASR/SenseVoice/SenseVoiceConfig.h"
#include "Korvane/ModelHub/Repo.h"
#include "Korvane/tests/HubRepositoryFixtures.h"
#include "SenseVoiceModelStandIns.h"
#include "platform/foundation/StandardDirectories.h"
#include "platform/testing/LoopbackHub.h"
#include "platform/testing/TemporaryDirectory.h"

#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <string>

namespace korvane {
namespace {

namespace fs = std::filesystem;
using platform::coreml::MLComputeUnits;
using platform::testing::TemporaryDirectory;

const std::vector<std::vector<float>> someQueryRows(4, std::vector<float>{0, 0, 1, 0});
constexpr std::string_view someVocabulary = R"(["<blank>", "<unk>", "<|en|>", "▁hi"])";

// Returns the error's message, or "no failure" when the action succeeds, so one string comparison
// checks both that it failed and why.
std::string describe(const std::function<void()>& action) {
    try {
        action();
    } catch (const std::exception& error) {
        return error.what();
    }
    return "no failure";
}

TEST(SenseVoiceConfigTest, PicksTheSmallestBucketHoldingTheFrames) {
    // Covers both sides of a boundary: 128 frames still fit the 128 bucket, 129 need 256. Beyond
    // the largest bucket the result stays at 1800, so 5000 frames do not fit and the caller has to
    // cut them.
    const std::pair<int, int> cases[] = {{0, 128}, {128, 128}, {129, 256}, {1024, 1024}, {1025, 1800}, {5000, 1800}};
    for (const auto& [frames, bucket] : cases) EXPECT_EQ(SenseVoiceConfig::pickBucket(frames), bucket) << frames;
}

TEST(SenseVoiceModelsTest, CompletenessDependsOnThePrecision) {
    TemporaryDirectory tmp;
    testing::writeSenseVoicePreprocessor(tmp.path());
    testing::writeSenseVoiceEncoder(tmp.path(), someQueryRows);
    testing::writeSenseVoiceVocabulary(tmp.path(), someVocabulary);
    // The encoder was written under the name of the fp16 bundle, so the same folder is complete
    // for that precision and incomplete for the others.
    EXPECT_TRUE(SenseVoiceModels::modelsExist(tmp.path(), SenseVoiceEncoderPrecision::fp16));
    EXPECT_FALSE(SenseVoiceModels::modelsExist(tmp.path(), SenseVoiceEncoderPrecision::fp32));
    EXPECT_FALSE(SenseVoiceModels::modelsExist(tmp.path(), SenseVoiceEncoderPrecision::int8));
    EXPECT_EQ(senseVoiceEncoderPrecision("fp32"), SenseVoiceEncoderPrecision::fp32);
    // Precision names are matched with their case; an unknown one gives an empty optional and no
    // default.
    EXPECT_FALSE(senseVoiceEncoderPrecision("FP32").has_value());
}

TEST(SenseVoiceModelsTest, LoadsTheBundlesWithTheirComputeUnitsAndTheVocabulary) {
    TemporaryDirectory tmp;
    testing::writeSenseVoicePreprocessor(tmp.path());
    testing::writeSenseVoiceEncoder(tmp.path(), someQueryRows, "SenseVoiceSmall");
    testing::writeSenseVoiceEncoder(tmp.path(), someQueryRows, "SenseVoiceSmall_fp32");
    // The dictionary form: keys are parsed as ids, gaps such as 1 to 6 are allowed, and the entry
    // under "x" is skipped without failing the load.
    testing::writeSenseVoiceVocabulary(tmp.path(), R"({"0": "<blank>", "7": "<|en|>", "x": "skipped"})");

    const SenseVoiceModels fp16 = SenseVoiceModels::load(tmp.path());
    EXPECT_EQ(fp16.vocabulary, (std::map<std::int64_t, std::string>{{0, "<blank>"}, {7, "<|en|>"}}));
    EXPECT_EQ(fp16.preprocessor->configuration().computeUnits, MLComputeUnits::cpuOnly);
    EXPECT_EQ(fp16.encoder->configuration().computeUnits, MLComputeUnits::cpuAndNeuralEngine);
    // Both encoders lie in the folder, so the precision alone decides which is loaded and on which
    // units it runs.
    const SenseVoiceModels fp32 = SenseVoiceModels::load(tmp.path(), SenseVoiceEncoderPrecision::fp32);
    EXPECT_EQ(fp32.preprocessor->configuration().computeUnits, MLComputeUnits::cpuOnly);
    EXPECT_EQ(fp32.encoder->configuration().computeUnits, MLComputeUnits::all);
}

TEST(SenseVoiceModelsTest, AnEncoderPresentOnlyAsAPackageIsCompiledOnLoad) {
    TemporaryDirectory tmp;
    testing::writeSenseVoicePreprocessor(tmp.path());
    testing::writeSenseVoiceVocabulary(tmp.path(), someVocabulary);
    // Loading is tried before the package exists, which shows that the later success comes from
    // the package.
    EXPECT_EQ(describe([&] { SenseVoiceModels::load(tmp.path(), SenseVoiceEncoderPrecision::int8); }),
              "ASR processing failed: SenseVoice model not found: SenseVoiceSmall_int8");

    testing::writeSenseVoiceEncoderPackage(tmp.path(), someQueryRows, "SenseVoiceSmall_int8");
    const SenseVoiceModels models = SenseVoiceModels::load(tmp.path(), SenseVoiceEncoderPrecision::int8);
    EXPECT_EQ(models.encoder->configuration().computeUnits, MLComputeUnits::cpuAndNeuralEngine);
    // A readable output description shows that the package really became a loaded model.
    EXPECT_TRUE(models.encoder->modelDescription().outputDescriptionsByName.contains("ctc_logits"));
}

TEST(SenseVoiceModelsTest, VocabulariesOfNeitherFormAndMissingFilesFail) {
    TemporaryDirectory tmp;
    testing::writeSenseVoicePreprocessor(tmp.path());
    testing::writeSenseVoiceEncoder(tmp.path(), someQueryRows);
    // An object whose value is a number is neither an array nor a dictionary of strings.
    testing::writeSenseVoiceVocabulary(tmp.path(), R"({"0": 3})");
    EXPECT_EQ(describe([&] { SenseVoiceModels::load(tmp.path()); }),
              "ASR processing failed: Failed to parse vocab.json (expected array or dict)");
    fs::remove(tmp / "vocab.json");
    // A missing file is reported differently from an unparsable one, so just the fact of an
    // exception is checked.
    EXPECT_THROW(SenseVoiceModels::load(tmp.path()), std::exception);
    fs::remove_all(tmp / "SenseVoicePreprocessor.mlmodelc");
    // The vocabulary is still missing as well, yet the error names the preprocessor: the bundle is
    // looked up before the vocabulary is read.
    EXPECT_EQ(describe([&] { SenseVoiceModels::load(tmp.path()); }),
              "ASR processing failed: SenseVoice model not found: SenseVoicePreprocessor");
}

// Hosts a repository with the fp16 and int8 encoders but no fp32 one, so tests here can ask for
// the first two only.
class SenseVoiceModelsDownloadTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Has to be set before any download, since the model folder is derived from it.
        settings.environment.set("XDG_DATA_HOME", (tmp / "data").string());
        testing::writeSenseVoicePreprocessor(tmp / "staging");
        testing::writeSenseVoiceEncoder(tmp / "staging", someQueryRows);
        testing::writeSenseVoiceEncoder(tmp / "staging", someQueryRows, "SenseVoiceSmall_int8");
        testing::writeSenseVoiceVocabulary(tmp / "staging", someVocabulary);
        testing::hostFiles(hub, remotePath(Repo::senseVoiceSmall), revision(Repo::senseVoiceSmall),
                           testing::filesBelow(tmp / "staging"));
    }
    // Counts file downloads alone; other requests to the hub, which lack the "/resolve/" prefix,
    // are ignored.
    std::size_t fetches() const {
        std::size_t count = 0;
        const std::string prefix = "/" + std::string(remotePath(Repo::senseVoiceSmall)) + "/resolve/";
        for (const auto& request : hub.requests())
            if (request.path.rfind(prefix, 0) == 0) ++count;
        return count;
    }
    fs::path folder() const { return tmp / "data" / "Korvane" / "Models" / "sensevoice-small"; }

    // Declared before settings, whose initialiser takes the hub; members are built in this order.
    platform::testing::LoopbackHub hub;
    testing::HubSettings settings{hub};
    TemporaryDirectory tmp;
};

TEST_F(SenseVoiceModelsDownloadTest, DownloadsOnceAndRepairsADamagedBundleWithOneRefetch) {
    EXPECT_EQ(SenseVoiceModels::download(SenseVoiceEncoderPrecision::int8), folder());
    EXPECT_TRUE(SenseVoiceModels::modelsExist(folder(), SenseVoiceEncoderPrecision::int8));
    const std::size_t fetched = fetches();
    EXPECT_EQ(SenseVoiceModels::download(SenseVoiceEncoderPrecision::int8), folder());
    // An unchanged count proves that the second call was answered from the folder.
    EXPECT_EQ(fetches(), fetched);

    EXPECT_EQ(SenseVoiceModels::downloadAndLoad().vocabulary.at(2), "<|en|>");
    // Taken after the fp16 files have arrived, so any further fetch is due to the damage done
    // next.
    const std::size_t loaded = fetches();
    // The file stays in place with broken content, so a check for missing files finds nothing and
    // the fault shows only when the model is loaded.
    std::ofstream(folder() / "SenseVoiceSmall.mlmodelc" / "model.mil", std::ios::trunc) << "garbage";
    EXPECT_EQ(SenseVoiceModels::downloadAndLoad().vocabulary.size(), 4u);
    EXPECT_GT(fetches(), loaded);
}

// Without a home folder there is no model folder: the recognizer refuses
// rather than fall back to the shared temporary folder, where any local
// user could plant models for it to run.
TEST(SenseVoiceModelFolderTest, NoApplicationSupportFolderIsAnError) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to become a user without a password entry";
    // Changing the user id and environment would spoil the test process for later tests, so a
    // child does it. The child leaves through _exit and never returns into the test framework.
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        ::unsetenv("HOME");
        ::unsetenv("XDG_DATA_HOME");
        // A user id the password database does not know.
        if (::setresuid(64999, 64999, 64999) != 0) ::_exit(10);
        // Counts only refusals of the expected type. Other exceptions are swallowed uncounted, so
        // they lower the exit status and fail the test.
        int refused = 0;
        const auto expectRefusal = [&](const std::function<void()>& action) {
            try {
                action();
            } catch (const platform::foundation::StandardDirectoryError&) {
                ++refused;
            } catch (...) {
            }
        };
        expectRefusal([] { SenseVoiceModels::modelsRoot(); });
        expectRefusal([] { SenseVoiceModels::download(); });
        expectRefusal([] { SenseVoiceModels::downloadAndLoad(); });
        ::_exit(refused);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status));
    // 3 means that all three calls were refused; 10 would mean that the change of user failed.
    EXPECT_EQ(WEXITSTATUS(status), 3);
}

} // namespace
} // namespace korvane
