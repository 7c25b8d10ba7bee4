/*
 * Pins two things about the worker: the settings it hands to the speech recognizer, and that a
 * program of the ordinary flavour takes nothing from the environment variables meant for tests.
 * The tests share no state; each builds its inputs and compares what the worker's static functions
 * return or leave on disk.
 */
#include "VelmoraParakeetWorker/ParakeetWorkerMain.h"
#include "VelmoraParakeetWorker/WorkerFlavour.h"

#include "platform/testing/ScopedEnvironment.h"
#include "platform/testing/TemporaryDirectory.h"
#include "worker-protocol/LanguageModelPins.h"

#include <gtest/gtest.h>

namespace velmora::worker {
namespace {

TEST(RecognizerConfiguration, TheWorkersSettingsDifferFromThePackagesInThreePlaces) {
    const korvane::ASRConfig configuration = ParakeetWorkerMain::recognizerConfiguration();
    EXPECT_EQ(configuration.sampleRate, 16000);
    EXPECT_EQ(configuration.tdtConfig, korvane::TdtConfig::defaultConfig());
    EXPECT_EQ(configuration.encoderHiddenSize, 1024);
    EXPECT_EQ(configuration.parallelChunkConcurrency, 2);
    EXPECT_TRUE(configuration.streamingEnabled);
    EXPECT_EQ(configuration.streamingThreshold, 480000);
    // The optional must hold false; an empty one would compare unequal and fail.
    EXPECT_EQ(configuration.melChunkContextOverride, std::optional<bool>(false));
    EXPECT_TRUE(configuration.dualDecodeArbitration);
    EXPECT_TRUE(configuration.seamGapRepair);
    EXPECT_EQ(configuration.seamGapRepairMinGapSeconds, 0.5);
    EXPECT_TRUE(configuration.seamTimingRealignment);

    // The three overrides go onto the package's own defaults, so a fourth difference fails the
    // comparison. The literals above are still needed: a changed package default could move both
    // sides here alike.
    korvane::ASRConfig packageDefaults = korvane::ASRConfig::defaultConfig();
    packageDefaults.parallelChunkConcurrency = 2;
    packageDefaults.melChunkContextOverride = false;
    packageDefaults.dualDecodeArbitration = true;
    EXPECT_EQ(configuration, packageDefaults);
}

TEST(WorkerFlavour, TheProgramIgnoresTheTestVariables) {
    platform::testing::TemporaryDirectory tmp;
    platform::testing::ScopedEnvironment environment;
    environment.set(std::string(WorkerFlavour::testHubVariable), "http://127.0.0.1:9");
    environment.set(std::string(WorkerFlavour::testTraceVariable), (tmp / "trace").string());
    environment.set(std::string(WorkerFlavour::testStopBeforeLoadingVariable), "1");

    EXPECT_FALSE(WorkerFlavour::isTestFlavour());
    EXPECT_FALSE(WorkerFlavour::stopsBeforeLoading());
    EXPECT_EQ(WorkerFlavour::modelHubBaseAddress(), "https://" + std::string(ipc::LanguageModelPins::modelHubHost));
    // The trace variable is already set, so a missing file shows that it was ignored.
    WorkerFlavour::traceRecord(tmp / "hello.v1.json", "{}");
    EXPECT_FALSE(std::filesystem::exists(tmp / "trace"));
}

} // namespace
} // namespace velmora::worker
