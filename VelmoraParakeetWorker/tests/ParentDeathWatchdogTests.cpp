// The parent watchdog in a child of the test, whose parent (the test) stays
// and whose standard input is a pipe the child holds both ends of.
#include "VelmoraParakeetWorker/ParentDeathWatchdog.h"

#include "platform/testing/ChildProcess.h"
#include "platform/testing/TemporaryDirectory.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <thread>

namespace velmora::worker {
namespace {

using namespace std::chrono_literals;

// Once stopped, the watchdog looks at nothing any more: a hang-up of the
// input right after the stop, as when the application lets go of a worker
// that is publishing its start-up failure, neither removes the session with
// that record nor ends the process with another code.
TEST(ParentDeathWatchdog, AStoppedWatchdogActsOnNothing) {
    if (!platform::testing::forkedChildMayStartThreads()) GTEST_SKIP() << "a forked child may not start threads";
    platform::testing::TemporaryDirectory folder;
    const auto session = folder / "session";
    std::filesystem::create_directory(session);
    constexpr int carriedOn = 7;
    const auto outcome = platform::testing::runInChildWithin(20s, [&] {
        int input[2];
        if (::pipe2(input, O_CLOEXEC) != 0 || ::dup2(input[0], STDIN_FILENO) < 0) return 1;
        const auto parent = ipc::ParakeetProcessIdentity::capture(::getppid());
        if (!parent) return 2;
        {
            ParentDeathWatchdog watchdog(*parent, session);
            watchdog.start();
            // In the middle of a round.
            std::this_thread::sleep_for(std::chrono::milliseconds(ParentDeathWatchdog::pollMilliseconds / 2));
            watchdog.stop();
            ::close(input[1]);
            // Several of its rounds.
            std::this_thread::sleep_for(std::chrono::milliseconds(3 * ParentDeathWatchdog::pollMilliseconds));
        }
        return carriedOn;
    });
    EXPECT_EQ(outcome, carriedOn) << "0: the watchdog ended the process after its stop";
    EXPECT_TRUE(std::filesystem::exists(session));
}

} // namespace
} // namespace velmora::worker
