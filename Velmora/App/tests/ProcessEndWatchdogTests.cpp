#include "Velmora/App/ProcessEndWatchdog.h"

#include "Velmora/Domain/ApplicationWaitConstants.h"
#include "platform/foundation/SanitizedBuild.h"
#include "platform/testing/ChildProcess.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>

namespace velmora {
namespace {

using namespace std::chrono_literals;

// Once the quit is agreed the process ends within its bound, whatever still
// waits: a process each of whose threads waits for good after that (a
// teardown held by a drive that answers nothing) ends, with status 0, no
// sooner than the bound gives the last saves, and well within what a
// logout gives a program to end before it is killed: 20 s here, a sanitized
// build's slowdown times that.
TEST(ProcessEndWatchdog, AnAgreedQuitEndsTheProcessWithinItsBoundWhateverWaits) {
    if (!platform::testing::forkedChildMayStartThreads()) {
        GTEST_SKIP() << "a child forked now may not start the watchdog's thread under ThreadSanitizer";
    }
    const auto began = std::chrono::steady_clock::now();
    const std::optional<int> status = platform::testing::runInChildWithin(20s, [] {
        ProcessEndWatchdog::arm();
        for (;;) ::pause();
        return 1;
    });
    const std::chrono::duration<double> took = std::chrono::steady_clock::now() - began;
    ASSERT_TRUE(status) << "the process did not end";
    EXPECT_EQ(*status, 0);
    EXPECT_GE(took.count(),
              ApplicationWaitConstants::Quit::processEndSeconds * platform::foundation::sanitizedSlowdownFactor - 0.5)
        << "the process ended before the last saves had their time";
}

} // namespace
} // namespace velmora
