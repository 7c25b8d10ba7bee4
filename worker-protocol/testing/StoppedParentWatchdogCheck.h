#pragma once

// What both workers' parent watchdogs owe once stopped, checked in a child
// of the test, whose parent (the test) stays and whose standard input is a
// pipe the child holds both ends of: a hang-up of the input right after the
// stop, as when the application lets go of a worker that is publishing its
// last record, neither removes the session folder nor ends the process.

#include "platform/testing/ChildProcess.h"
#include "platform/testing/TemporaryDirectory.h"
#include "worker-protocol/ParakeetProcessIdentity.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <thread>

namespace velmora::ipc::testing {

// `Watchdog` is made from the parent's identity and the session folder and
// has start(), stop() and `pollMilliseconds`.
template <class Watchdog>
void expectAStoppedWatchdogActsOnNothing() {
    using namespace std::chrono_literals;
    if (!platform::testing::forkedChildMayStartThreads()) GTEST_SKIP() << "a forked child may not start threads";
    platform::testing::TemporaryDirectory folder;
    const auto session = folder / "session";
    std::filesystem::create_directory(session);
    constexpr int carriedOn = 7;
    const auto outcome = platform::testing::runInChildWithin(20s, [&] {
        int input[2];
        if (::pipe2(input, O_CLOEXEC) != 0 || ::dup2(input[0], STDIN_FILENO) < 0) return 1;
        const auto parent = ParakeetProcessIdentity::capture(::getppid());
        if (!parent) return 2;
        {
            Watchdog watchdog(*parent, session);
            watchdog.start();
            // In the middle of a round.
            std::this_thread::sleep_for(std::chrono::milliseconds(Watchdog::pollMilliseconds / 2));
            watchdog.stop();
            ::close(input[1]);
            // Several of its rounds.
            std::this_thread::sleep_for(std::chrono::milliseconds(3 * Watchdog::pollMilliseconds));
        }
        return carriedOn;
    });
    EXPECT_EQ(outcome, carriedOn) << "0: the watchdog ended the process after its stop";
    EXPECT_TRUE(std::filesystem::exists(session));
}

} // namespace velmora::ipc::testing
