#include "Korvane/ASR/ASRError.h"
#include "Korvane/ModelHub/DownloadError.h"
#include "Korvane/ModelHub/ModelHub.h"
#include "Korvane/VAD/FsmnVadManager.h"
#include "Korvane/VAD/FsmnVadModels.h"
#include "Korvane/tests/ModelHubTestSupport.h"
#include "VadModelStandIns.h"
#include "platform/testing/TemporaryDirectory.h"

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

constexpr float speech = 0.05f;
constexpr float quiet = 0.9f;

// Audio whose frame f has silence probability `frames[f]` through the
// stand-ins: sample 160·f carries it (scaled back by the detector's 32768).
std::vector<float> audioFor(const std::vector<std::pair<int, float>>& runs) {
    std::vector<float> samples;
    for (const auto& [count, probability] : runs)
        for (int i = 0; i < count; ++i) {
            samples.push_back(probability / 32768.0f);
            samples.insert(samples.end(), 159, 0.0f);
        }
    return samples;
}

fs::path writeModels(const fs::path& folder) {
    writeFsmnPreprocessor(folder);
    writeFsmnScorer(folder);
    return folder;
}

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
    EXPECT_EQ(manager.detect(audioFor({{300, quiet}, {200, speech}, {300, quiet}})),
              (std::vector<FsmnVadSegment>{{2790, 5130}}));
    EXPECT_EQ(manager.detect(audioFor({{15, 0.2f}})), (std::vector<FsmnVadSegment>{{0, 150}}));
    EXPECT_TRUE(manager.detect(std::vector<float>{}).empty());
}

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

TEST(FsmnVadManagerTest, MissingModelsAndOutputsAreProcessingFailures) {
    TemporaryDirectory tmp;
    EXPECT_EQ(processingMessage([&] { FsmnVadModels::load(tmp.path()); }),
              "ASR processing failed: FSMN-VAD model not found: FsmnVadPreprocessor");
    writeFsmnPreprocessor(tmp.path());
    EXPECT_EQ(processingMessage([&] { FsmnVadModels::load(tmp.path()); }),
              "ASR processing failed: FSMN-VAD model not found: FsmnVad");

    writeFsmnPreprocessor(tmp.path() / "bad-features", "frames");
    writeFsmnScorer(tmp.path() / "bad-features");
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
    fs::remove(folder / "FsmnVadPreprocessor.mlmodelc" / "coremldata.bin");
    EXPECT_FALSE(FsmnVadModels::modelsExist(folder));

    {
        FakeHub offline(true);
        EXPECT_THROW(FsmnVadManager::load(models), korvane::DownloadError);
        EXPECT_TRUE(offline.downloads.empty());
        EXPECT_TRUE(fs::exists(folder / "FsmnVadPreprocessor.mlmodelc" / "model.mil"));
    }

    FakeHub hub;
    hub.onDownload = [&](const korvane::ModelHubRemote::RepositoryDownload& request) {
        EXPECT_EQ(request.repo, korvane::Repo::fsmnVad);
        EXPECT_EQ(request.directory, models);
        writeModels(folder);
    };
    const auto manager = FsmnVadManager::load(models);
    EXPECT_EQ(hub.downloads.size(), 1u);
    EXPECT_EQ(manager->detect(audioFor({{20, speech}})), (std::vector<FsmnVadSegment>{{0, 200}}));
}

} // namespace
