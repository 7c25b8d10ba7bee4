/*
 * Runs the shared check of a stopped watchdog, a template in the worker protocol's testing code,
 * on this worker's watchdog.
 */
#include "language-worker/LanguageWorkerParentWatchdog.h"

#include "worker-protocol/testing/StoppedParentWatchdogCheck.h"

#include <gtest/gtest.h>

namespace velmora::langworker {
namespace {

TEST(LanguageWorkerParentWatchdog, AStoppedWatchdogActsOnNothing) {
    ipc::testing::expectAStoppedWatchdogActsOnNothing<LanguageWorkerParentWatchdog>();
}

} // namespace
} // namespace velmora::langworker
