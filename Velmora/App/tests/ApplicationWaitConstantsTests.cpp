#include "Velmora/CustomWords/CustomWordsBoostWorkerConfiguration.h"
#include "Velmora/Domain/ApplicationWaitConstants.h"
#include "Velmora/Parakeet/ParakeetUpgradeState.h"
#include "Velmora/Parakeet/ParakeetWorkerConfiguration.h"

#include <gtest/gtest.h>

namespace velmora {
namespace {

using Waits = ApplicationWaitConstants;

// The workers' stop at a quit, as the application configures its workers
// (the graces are settings of each worker's configuration): when no worker
// answers its shutdown at once, the v3 and the Ultra Parakeet worker each
// wait out their grace after the command and after SIGTERM, the upgrade
// record its wait, and the custom-words worker its grace after SIGTERM,
// one after the other, and all of it ends before the quit stops waiting
// for the workers, so that none of them is left without its SIGKILL.
TEST(ApplicationWaitConstants, TheWorkersAsConfiguredStopWithinTheQuitsWaitForThem) {
    ParakeetConfigurationSources sources;
    sources.homeDirectory = "/home/anna";
    sources.privateRuntimeFolder = "/run/user/1000/Velmora";
    const ParakeetWorkerConfiguration parakeet = ParakeetWorkerConfiguration::live(sources);
    const CustomWordsBoostWorkerConfiguration customWords =
        CustomWordsBoostWorkerConfiguration::live("/home/anna/Velmora/Models/custom-words.bin");
    const double parakeetWorkers = 2;
    const double gracefulStop = parakeetWorkers * 2 * parakeet.terminationGraceSeconds +
                                ParakeetUpgradeState::endWaitSeconds + customWords.terminationGraceSeconds;
    EXPECT_LE(gracefulStop, Waits::Quit::workersStopSeconds);
    EXPECT_EQ(gracefulStop, Waits::Workers::gracefulStopSeconds) << "the group counts another stop than runs";
}

} // namespace
} // namespace velmora
