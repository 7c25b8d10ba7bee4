#include "Korvane/ASR/ASRError.h"
#include "Korvane/ModelHub/DownloadError.h"
#include "Korvane/ModelHub/ModelHub.h"
#include "Korvane/VAD/FsmnVadManager.h"
#include "Korvane/VAD/FsmnVadModels.h"
#include "Korvane/VAD/VadManager.h"
#include "Korvane/tests/AudioFixtures.h"
#include "Korvane/tests/ModelHubTestSupport.h"
#include "VadModelStandIns.h"
#include "platform/foundation/StandardDirectories.h"
#include "platform/testing/ScopedEnvironment.h"
#include "platform/testing/TemporaryDirectory.h"

#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

namespace fs = std::filesystem;
using korvane::ASRError;
using korvane::FsmnVadManager;
using korvane::FsmnVadModels;
using korvane::FsmnVadSegment;
using korvane::testing::FakeHub;
using korvane::testing::writeFsmnPreprocessor;
using korvane::testing::writeFsmnScorer;
using platform::testing::TemporaryDirectory;

namespace {

// Silence probabilities on either side of the 0.2 limit. The limit itself still counts as speech,
// which the detection test checks with 15 frames of 0.2.
constexpr float speech = 0.05f;
constexpr float quiet = 0.9f;

// Audio whose frame f has silence probability `frames[f]` through the
// stand-ins: sample 160·f carries it (scaled back by the detector's 32768).
std::vector<float> audioFor(const std::vector<std::pair<int, float>>& runs) {
    std::vector<float> samples;
    for (const auto& [count, probability] : runs)
        for (int i = 0; i < count; ++i) {
            // The value and the 159 zeros after it make one frame of 160 samples, 10 ms at 16 kHz.
            // Dividing by 32768, a power of two, loses no bits, so 0.2f comes back exactly and the
            // case on the limit stays on the limit.
            samples.push_back(probability / 32768.0f);
            samples.insert(samples.end(), 159, 0.0f);
        }
    return samples;
}

fs::path writeModels(const fs::path& folder) {
    writeFsmnPreprocessor(folder);
    writeFsmnScorer(folder);
    // Handing the folder back lets the call sit inside FsmnVadModels::load(...).
    return folder;
}

// Returns the text of an ASRError. Any other exception passes through and fails the test, and an
// action that succeeds gives "no error", which matches no expected message.
std::string processingMessage(const std::function<void()>& action) {
    try {
        action();
    } catch (const ASRError& error) {
        return error.what();
    }
    return "no error";
}

TEST(FsmnVadManagerTest, DetectsSegmentsFromFrameSilenceProbabilities) {
    TemporaryDirectory tmp;
    FsmnVadManager manager(FsmnVadModels::load(writeModels(tmp.path())));
    // Speech covers 3000 to 5000 ms. The segment starts 210 ms earlier and ends 130 ms later.
    EXPECT_EQ(manager.detect(audioFor({{300, quiet}, {200, speech}, {300, quiet}})),
              (std::vector<FsmnVadSegment>{{2790, 5130}}));
    EXPECT_EQ(manager.detect(audioFor({{15, 0.2f}})), (std::vector<FsmnVadSegment>{{0, 150}}));
    EXPECT_TRUE(manager.detect(std::vector<float>{}).empty());
}

// All-zero audio scores a silence probability of 0, so every frame is speech and a frame lost or
// doubled where windows meet would move the end: 3052 + 698 = 3750 frames, or 37500 ms. In the
// last case the silence starts at frame 3500, past the 3052 of the first window. The first segment
// therefore ends at 35000 + 130 and the next starts at 36000 − 210; positions counted from the
// window's own start would come out far lower.
TEST(FsmnVadManagerTest, LongAudioIsScoredInWindowsThatShareTwoFrames) {
    TemporaryDirectory tmp;
    FsmnVadManager manager(FsmnVadModels::load(writeModels(tmp.path())));
    // 600000 samples: 3052 frames of the first window, then 700 − 2.
    EXPECT_EQ(manager.detect(std::vector<float>(600000, 0.0f)), (std::vector<FsmnVadSegment>{{0, 37500}}));
    // 7000 frames over three windows, cut at 6000 frames.
    EXPECT_EQ(manager.detect(std::vector<float>(7000 * 160, 0.0f)),
              (std::vector<FsmnVadSegment>{{0, 60000}, {59660, 70000}}));
    // A silence placed in the second window lands on the whole audio's grid.
    EXPECT_EQ(manager.detect(audioFor({{3500, speech}, {100, quiet}, {400, speech}})),
              (std::vector<FsmnVadSegment>{{0, 35130}, {35790, 40000}}));
}

TEST(FsmnVadManagerTest, FilesAreConvertedAndPackagesCompiled) {
    TemporaryDirectory tmp;
    writeFsmnPreprocessor(tmp.path());
    writeFsmnScorer(tmp.path(), "scores", true);
    // Checked before and after the load: the scorer loads without a FsmnVad.mlmodelc in the
    // folder, and loading leaves none behind.
    ASSERT_FALSE(fs::exists(tmp.path() / "FsmnVad.mlmodelc"));
    FsmnVadManager manager(FsmnVadModels::load(tmp.path()));
    EXPECT_FALSE(fs::exists(tmp.path() / "FsmnVad.mlmodelc"));

    const std::vector<float> audio = audioFor({{100, quiet}, {100, speech}, {100, quiet}});
    // Float samples at 16 kHz keep the planted values. A 16-bit file has steps of 1/32768 and
    // could not hold 0.05 or 0.9 of a step.
    korvane::testing::writeAudioFile(tmp.path() / "speech.wav", 16000, {audio},
                                     platform::audio::CommonFormat::pcmFloat32);
    const std::vector<FsmnVadSegment> fromFile = manager.detect(tmp.path() / "speech.wav");
    EXPECT_EQ(fromFile, manager.detect(audio));
    EXPECT_EQ(fromFile, (std::vector<FsmnVadSegment>{{790, 2130}}));
}

// The loader names the first model it misses: the preprocessor in an empty folder, then the scorer
// once the preprocessor is there.
TEST(FsmnVadManagerTest, MissingModelsAndOutputsAreProcessingFailures) {
    TemporaryDirectory tmp;
    EXPECT_EQ(processingMessage([&] { FsmnVadModels::load(tmp.path()); }),
              "ASR processing failed: FSMN-VAD model not found: FsmnVadPreprocessor");
    writeFsmnPreprocessor(tmp.path());
    EXPECT_EQ(processingMessage([&] { FsmnVadModels::load(tmp.path()); }),
              "ASR processing failed: FSMN-VAD model not found: FsmnVad");

    writeFsmnPreprocessor(tmp.path() / "bad-features", "frames");
    writeFsmnScorer(tmp.path() / "bad-features");
    // Loading succeeds although the output has another name. The name matters only when detect
    // runs, so this line stands outside processingMessage.
    FsmnVadManager noFeatures(FsmnVadModels::load(tmp.path() / "bad-features"));
    EXPECT_EQ(processingMessage([&] { noFeatures.detect(std::vector<float>(1600, 0.0f)); }),
              "ASR processing failed: FSMN-VAD preprocessor produced no `features`");

    writeFsmnPreprocessor(tmp.path() / "bad-scores");
    writeFsmnScorer(tmp.path() / "bad-scores", "logits");
    FsmnVadManager noScores(FsmnVadModels::load(tmp.path() / "bad-scores"));
    EXPECT_EQ(processingMessage([&] { noScores.detect(std::vector<float>(1600, 0.0f)); }),
              "ASR processing failed: FSMN-VAD scorer produced no `scores`");
}

TEST(FsmnVadLoadingTest, ADamagedBundleIsFetchedAgainOnceAndOfflineModeLeavesTheCache) {
    TemporaryDirectory tmp;
    const fs::path models = tmp.path() / "Models";
    const fs::path folder = writeModels(models / "fsmn-vad");
    EXPECT_TRUE(FsmnVadModels::modelsExist(folder));
    // One file gone from inside the bundle is enough for modelsExist to say no, even though the
    // bundle folder is still there.
    fs::remove(folder / "FsmnVadPreprocessor.mlmodelc" / "coremldata.bin");
    EXPECT_FALSE(FsmnVadModels::modelsExist(folder));

    {
        FakeHub offline(true);
        EXPECT_THROW(FsmnVadManager::load(models), korvane::DownloadError);
        EXPECT_TRUE(offline.downloads.empty());
        // The failed offline load must not have deleted what is left of the cache, since nothing
        // could replace it.
        EXPECT_TRUE(fs::exists(folder / "FsmnVadPreprocessor.mlmodelc" / "model.mil"));
    }

    FakeHub hub;
    // The request names the folder above the model folder, while the files land in fsmn-vad below
    // it. Without this handler writing them, the load after the download would find the bundle
    // still damaged.
    hub.onDownload = [&](const korvane::ModelHubRemote::RepositoryDownload& request) {
        EXPECT_EQ(request.repo, korvane::Repo::fsmnVad);
        EXPECT_EQ(request.directory, models);
        writeModels(folder);
    };
    const auto manager = FsmnVadManager::load(models);
    EXPECT_EQ(hub.downloads.size(), 1u);
    EXPECT_EQ(manager->detect(audioFor({{20, speech}})), (std::vector<FsmnVadSegment>{{0, 200}}));
}

TEST(FsmnVadLoadingTest, DownloadKeepsACompleteCacheAndForceFetchesAfresh) {
    platform::testing::LoopbackHub hub;
    korvane::testing::HubSettings settings(hub);
    TemporaryDirectory tmp;
    // download() takes no folder here, so this variable is what sends the models below the
    // temporary directory, to Korvane/Models/fsmn-vad.
    settings.environment.set("XDG_DATA_HOME", tmp.path().string());
    const std::string remote(korvane::remotePath(korvane::Repo::fsmnVad));
    korvane::testing::hostFiles(hub, remote, "main", korvane::testing::filesBelow(writeModels(tmp.path() / "staging")));
    const fs::path folder = tmp.path() / "Korvane" / "Models" / "fsmn-vad";
    // Counts file fetches only, by the /resolve/ part of the path. Other requests to the hub do
    // not disturb the comparisons below.
    const auto fetches = [&] {
        std::size_t count = 0;
        for (const auto& request : hub.requests())
            if (request.path.rfind("/" + remote + "/resolve/", 0) == 0) ++count;
        return count;
    };

    EXPECT_EQ(FsmnVadModels::download(), folder);
    const std::size_t firstFetches = fetches();
    EXPECT_GT(firstFetches, 0u);
    EXPECT_TRUE(FsmnVadModels::modelsExist(folder));

    // A complete cache is kept as it is.
    const FsmnVadModels loaded = FsmnVadModels::downloadAndLoad();
    EXPECT_EQ(fetches(), firstFetches);
    // The two models run on different units: the preprocessor on the CPU alone, the scorer also on
    // the Neural Engine.
    EXPECT_EQ(loaded.preprocessor->configuration().computeUnits, platform::coreml::MLComputeUnits::cpuOnly);
    EXPECT_EQ(loaded.scorer->configuration().computeUnits, platform::coreml::MLComputeUnits::cpuAndNeuralEngine);

    // Forced: the folder goes and everything comes again.
    korvane::testing::writeText(folder / "stale.txt", "old");
    EXPECT_EQ(FsmnVadModels::download(true), folder);
    // Twice the first count means that every file was fetched again, none kept from the old
    // folder.
    EXPECT_EQ(fetches(), 2 * firstFetches);
    // The hub does not host stale.txt, so its absence shows that the folder was removed and not
    // just written over.
    EXPECT_FALSE(fs::exists(folder / "stale.txt"));
    EXPECT_TRUE(FsmnVadModels::modelsExist(folder));
}

// Without a home folder there is no model folder: the detectors refuse
// rather than fall back to the shared temporary folder, where any local
// user could plant models for them to run.
TEST(VadModelFolderTest, NoApplicationSupportFolderIsAnError) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to become a user without a password entry";
    // Dropping the user id and the environment variables cannot be undone for the rest of the run,
    // so a child process does it. Failures recorded in the child would not reach the parent
    // either; the exit status carries the result.
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        ::unsetenv("HOME");
        ::unsetenv("XDG_DATA_HOME");
        // A user id the password database does not know.
        if (::setresuid(64999, 64999, 64999) != 0) ::_exit(10);
        // Becomes the child's exit status, 0 to 4. A failed change of user exits with 10, which
        // cannot be mistaken for a count.
        int refused = 0;
        // Only a StandardDirectoryError counts. Any other exception is swallowed so that it cannot
        // unwind into the test framework inside the child; the count then falls short of 4 and the
        // parent fails.
        const auto expectRefusal = [&](const std::function<void()>& action) {
            try {
                action();
            } catch (const platform::foundation::StandardDirectoryError&) {
                ++refused;
            } catch (...) {
            }
        };
        expectRefusal([] { FsmnVadModels::modelsRoot(); });
        expectRefusal([] { FsmnVadModels::download(); });
        expectRefusal([] { FsmnVadManager::load(); });
        expectRefusal([] { korvane::VadManager manager(korvane::VadConfig{}); });
        ::_exit(refused);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    // False when a signal ended the child, in which case the exit status below would mean nothing.
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 4);
}

} // namespace
