#include "Korvane/ASR/Canary/CanaryModels.h"

#include "CanaryModelStandIns.h"
#include "Korvane/ASR/ASRError.h"
#include "Korvane/ASR/Canary/CanaryManager.h"
#include "Korvane/ModelHub/Repo.h"
#include "Korvane/Streaming/Tokenizer.h"
#include "Korvane/tests/FailureDescription.h"
#include "Korvane/tests/HubRepositoryFixtures.h"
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
using testing::describe;

const std::vector<std::int64_t> helloWorld = {5, 6, 7, 3};

TEST(CanaryModelsTest, PresenceFollowsThePrecisionsCompiledNames) {
    TemporaryDirectory tmp;
    testing::writeCanaryModels(tmp.path(), helloWorld);
    EXPECT_TRUE(CanaryModels::modelsExist(tmp.path(), CanaryPrecision::fp16));
    EXPECT_FALSE(CanaryModels::modelsExist(tmp.path(), CanaryPrecision::int8));
    EXPECT_FALSE(CanaryModels::modelsExist(tmp.path(), CanaryPrecision::int4));

    // A decoder kept only as a package loads (compiled on the way) but is
    // not counted as present.
    fs::remove_all(tmp / "Decoder.mlmodelc");
    testing::writeCanaryDecoder(tmp.path(), "Decoder", {.asPackage = true});
    EXPECT_FALSE(CanaryModels::modelsExist(tmp.path(), CanaryPrecision::fp16));
    const CanaryModels models = CanaryModels::load(tmp.path(), CanaryPrecision::fp16);
    EXPECT_TRUE(models.decoder->modelDescription().outputDescriptionsByName.contains("decoder"));
    // Loading leaves no compiled copy in the folder, so a presence check after the load would
    // still answer false.
    EXPECT_FALSE(fs::exists(tmp / "Decoder.mlmodelc"));
}

TEST(CanaryModelsTest, ComputeUnitsFollowThePrecision) {
    TemporaryDirectory tmp;
    testing::writeCanaryModels(tmp.path(), helloWorld);
    // The quantised precisions need just their own encoder and decoder; the preprocessor,
    // projection and vocabulary written above serve all three.
    testing::writeCanaryEncoder(tmp.path(), "EncoderInt8");
    testing::writeCanaryDecoder(tmp.path(), "DecoderInt8");
    testing::writeCanaryEncoder(tmp.path(), "EncoderInt4");
    testing::writeCanaryDecoder(tmp.path(), "DecoderInt4");
    for (const CanaryPrecision precision : allCanaryPrecisions) {
        const CanaryModels models = CanaryModels::load(tmp.path(), precision);
        // Only the int8 encoder and decoder are held to the CPU. The preprocessor and projection
        // keep their units whatever the precision, hence the fixed values below.
        const MLComputeUnits expected =
            precision == CanaryPrecision::int8 ? MLComputeUnits::cpuOnly : MLComputeUnits::cpuAndNeuralEngine;
        EXPECT_EQ(models.preprocessor->configuration().computeUnits, MLComputeUnits::cpuOnly);
        EXPECT_EQ(models.encoder->configuration().computeUnits, expected) << rawValue(precision);
        EXPECT_EQ(models.decoder->configuration().computeUnits, expected) << rawValue(precision);
        EXPECT_EQ(models.projection->configuration().computeUnits, MLComputeUnits::cpuAndNeuralEngine);
        EXPECT_EQ(models.tokenizer->piece(7), "\u2581world");
    }
}

TEST(CanaryModelsTest, MissingModelsAndVocabulariesFailTheLoad) {
    TemporaryDirectory tmp;
    testing::writeCanaryModels(tmp.path(), helloWorld);
    // With the int8 encoder in place, the decoder is the one int8 model missing, which makes the
    // name in the message predictable.
    testing::writeCanaryEncoder(tmp.path(), "EncoderInt8");
    EXPECT_EQ(describe([&] { CanaryModels::load(tmp.path(), CanaryPrecision::int8); }),
              "ASR processing failed: Canary model not found: DecoderInt8");
    fs::remove_all(tmp / "Projection.mlmodelc");
    EXPECT_EQ(describe([&] { CanaryModels::load(tmp.path(), CanaryPrecision::fp16); }),
              "ASR processing failed: Canary model not found: Projection");
    // The projection is put back so that the vocabulary, a JSON array where an object is needed,
    // is the sole reason for the next failure.
    testing::writeCanaryProjection(tmp.path(), helloWorld);
    testing::writeCanaryVocabulary(tmp.path(), "[\"not an object\"]");
    EXPECT_THROW(CanaryModels::load(tmp.path(), CanaryPrecision::fp16), std::exception);
}

// Hosts a staged model set on a loopback hub and points the data folder into the temporary
// directory, so downloads touch neither the network nor the user's own models. The hub must stay
// declared before the settings, which are constructed from it.
class CanaryModelsDownloadTest : public ::testing::Test {
protected:
    void SetUp() override {
        settings.environment.set("XDG_DATA_HOME", (tmp / "data").string());
        testing::writeCanaryModels(tmp / "staging", helloWorld);
        testing::hostFiles(hub, remotePath(Repo::canary1bV2), revision(Repo::canary1bV2),
                           testing::filesBelow(tmp / "staging"));
    }
    // Counts requests that name the Canary repository since the hub started. The total only grows,
    // so tests compare it before and after a call.
    std::size_t fetches() const {
        std::size_t count = 0;
        for (const auto& request : hub.requests())
            if (request.path.find(std::string(remotePath(Repo::canary1bV2))) != std::string::npos) ++count;
        return count;
    }
    // Spelled out by hand rather than taken from CanaryModels, so a change to the folder layout
    // fails these tests.
    fs::path folder() const { return tmp / "data" / "Korvane" / "Models" / "canary-1b-v2"; }

    platform::testing::LoopbackHub hub;
    testing::HubSettings settings{hub};
    TemporaryDirectory tmp;
};

TEST_F(CanaryModelsDownloadTest, ACompleteFolderIsKeptUnlessForced) {
    EXPECT_EQ(CanaryModels::download(CanaryPrecision::fp16), folder());
    EXPECT_TRUE(CanaryModels::modelsExist(folder(), CanaryPrecision::fp16));
    const std::size_t fetched = fetches();
    // Without this, the later check for an unchanged count could pass with zero requests on both
    // sides.
    EXPECT_GT(fetched, 0u);

    const testing::LoggedRun kept =
        testing::runLogged(tmp / "scratch", [&] { return CanaryModels::download(CanaryPrecision::fp16).string(); });
    EXPECT_EQ(kept.outcome, folder().string());
    EXPECT_EQ(fetches(), fetched);
    // The log text is checked only when the run's messages could be captured; the path and request
    // count are checked regardless.
    if (kept.messages) {
        EXPECT_TRUE(kept.logged("CanaryModels", "Canary models already present at: " + folder().string()));
    }

    // Forced: a stray file of the old folder goes with it.
    std::ofstream(folder() / "stray.txt") << "old";
    EXPECT_EQ(CanaryModels::download(CanaryPrecision::fp16, true), folder());
    EXPECT_GT(fetches(), fetched);
    EXPECT_FALSE(fs::exists(folder() / "stray.txt"));
    EXPECT_TRUE(CanaryModels::modelsExist(folder(), CanaryPrecision::fp16));
}

TEST_F(CanaryModelsDownloadTest, LoadFetchesThenTranscribesARecording) {
    std::vector<DownloadProgress> reports;
    const auto manager =
        CanaryManager::load(CanaryPrecision::fp16, [&](const DownloadProgress& report) { reports.push_back(report); });
    EXPECT_FALSE(reports.empty());
    EXPECT_EQ(manager->prompt(), std::vector<std::int32_t>({16053, 7, 4, 16, 64, 64, 5, 9, 11, 13}));

    // Three seconds of a 220 Hz tone.
    std::vector<float> recording(48000);
    // A pure tone holds no words, so the text expected below can come only from the scripted
    // tokens. The divisor 16000 makes 48000 samples last three seconds.
    for (std::size_t i = 0; i < recording.size(); ++i)
        recording[i] =
            0.3f * static_cast<float>(std::sin(2.0 * 3.14159265358979 * 220.0 * static_cast<double>(i) / 16000.0));
    const auto tokens = manager->transcribeWindow(recording);
    EXPECT_EQ(tokens, std::vector<std::int64_t>({5, 6, 7}));
    EXPECT_EQ(manager->detokenize(tokens), "Hello world");
}

TEST_F(CanaryModelsDownloadTest, AnUntrainedLanguagePairFailsOnceTheModelsAreIn) {
    EXPECT_EQ(describe([] {
                  CanaryManager::load(CanaryPrecision::fp16, CanaryLanguage::german, CanaryLanguage::french, true);
              }),
              "ASR processing failed: canary-1b-v2 only supports translation to or from English; de\u2192fr is not a "
              "trained task");
    // The language pair is rejected after the download, not before it: the failed load still
    // leaves a complete folder behind.
    EXPECT_TRUE(CanaryModels::modelsExist(folder(), CanaryPrecision::fp16));
    const auto translator =
        CanaryManager::load(CanaryPrecision::fp16, CanaryLanguage::ukrainian, CanaryLanguage::english, false);
    // The default prompt has 64 in both of these places; Ukrainian to English changes the first to
    // 192 and leaves the second alone.
    EXPECT_EQ(translator->prompt()[4], 192);
    EXPECT_EQ(translator->prompt()[5], 64);
}

// Without a home folder there is no model folder: the recognizer refuses
// rather than fall back to the shared temporary folder, where any local
// user could plant models for it to run.
TEST(CanaryModelFolderTest, NoApplicationSupportFolderIsAnError) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to become a user without a password entry";
    // The environment and user id belong to the whole process, so they are changed in a child. It
    // leaves through _exit, which skips the test framework's teardown, and reports through its
    // exit status: the number of refusals, or 10 if the user could not be changed.
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        ::unsetenv("HOME");
        ::unsetenv("XDG_DATA_HOME");
        // A user id the password database does not know.
        if (::setresuid(64999, 64999, 64999) != 0) ::_exit(10);
        int refused = 0;
        // Counts only the missing-folder error. Another exception or a normal return adds nothing,
        // and no exception may escape, or the child would carry on inside the test runner.
        const auto expectRefusal = [&](const std::function<void()>& action) {
            try {
                action();
            } catch (const platform::foundation::StandardDirectoryError&) {
                ++refused;
            } catch (...) {
            }
        };
        expectRefusal([] { CanaryModels::modelFolder(); });
        expectRefusal([] { CanaryModels::download(CanaryPrecision::fp16); });
        expectRefusal([] { CanaryManager::load(CanaryPrecision::int8); });
        ::_exit(refused);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status));
    // One refusal each from the folder lookup, the download and the manager's load; a crash is
    // caught by the check above.
    EXPECT_EQ(WEXITSTATUS(status), 3);
}

} // namespace
} // namespace korvane
