/*
 * Runs the shared check for stopped watchdogs on this worker's ParentDeathWatchdog; the
 * expectations themselves live in that shared template.
 */
#include "VelmoraParakeetWorker/ParentDeathWatchdog.h"

#include "worker-protocol/testing/StoppedParentWatchdogCheck.h"

#include <gtest/gtest.h>

namespace velmora::worker {
namespace {

TEST(ParentDeathWatchdog, AStoppedWatchdogActsOnNothing) {
    ipc::testing::expectAStoppedWatchdogActsOnNothing<ParentDeathWatchdog>();
}

} // namespace
} // namespace velmora::worker
