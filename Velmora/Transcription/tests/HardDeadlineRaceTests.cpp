/*
 * Exercises the gate that admits one holder at a time and the race between an operation and its
 * deadline. The race tests pin down who wins, which callbacks have run by the time the caller is
 * released, and what the losing side sees. Promises and latches fix the order of events where it
 * matters, and sleeps are used to show that something has or has not happened. Each race test
 * declares its threads object after the state its callbacks capture by reference, so that object
 * is destroyed first.
 */
#include "Velmora/Transcription/ExclusiveOperationGate.h"
#include "Velmora/Transcription/HardDeadlineRace.h"
#include "Velmora/Transcription/tests/TranscriptionErrorCase.h"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <latch>

namespace velmora {
namespace {

using namespace std::chrono_literals;
using testing::caseOf;

TEST(ExclusiveOperationGate, AdmitsOneHolderAndIgnoresStaleTokens) {
    ExclusiveOperationGate gate;
    const auto first = gate.acquire();
    ASSERT_TRUE(first);
    EXPECT_FALSE(gate.acquire());
    gate.release(*first);
    const auto second = gate.acquire();
    ASSERT_TRUE(second);
    // Tokens have to differ between holders, or the late release below could not be told from a
    // valid one.
    EXPECT_NE(*first, *second);
    gate.release(*first); // stale: the newer holder keeps the gate
    EXPECT_FALSE(gate.acquire());
    gate.release(*second);
    EXPECT_TRUE(gate.acquire());
}

TEST(HardDeadline, OperationWinsAfterItsFinishStepAndTheTimeoutNeverRuns) {
    std::atomic<bool> timeoutCalled = false;
    std::atomic<bool> finished = false;
    platform::dispatch::TaskThreads threads;
    const std::string text = withHardDeadline(
        threads, 0.2, TranscriptionError::timedOut(), [&] { timeoutCalled = true; },
        [&](std::stop_token) {
            // The delay makes the check on finished fail if the caller were released before this
            // step ended.
            std::this_thread::sleep_for(20ms);
            finished = true;
        },
        [](std::stop_token) { return std::string("Hallo"); });
    EXPECT_EQ(text, "Hallo");
    EXPECT_TRUE(finished);
    // Waits well past the 0.2 second deadline, so a timer that was still alive would have fired by
    // now.
    std::this_thread::sleep_for(400ms);
    EXPECT_FALSE(timeoutCalled);
}

TEST(HardDeadline, OperationErrorReachesTheCallerAfterItsFinishStep) {
    std::atomic<bool> finished = false;
    platform::dispatch::TaskThreads threads;
    EXPECT_EQ(caseOf([&] {
                  // With 60 seconds to go the timer plays no part; the error can only come from
                  // the operation.
                  withHardDeadline(
                      threads, 60, TranscriptionError::timedOut(), {},
                      [&](std::stop_token) {
                          std::this_thread::sleep_for(20ms);
                          finished = true;
                      },
                      [](std::stop_token) -> std::string { throw TranscriptionError::emptyResult(); });
              }),
              TranscriptionError::Case::emptyResult);
    EXPECT_TRUE(finished);
}

TEST(HardDeadline, ZeroDeadlineTimesOutAfterOnTimeoutAndReleasesTheCallerWhileTheOperationRuns) {
    std::atomic<bool> timeoutCalled = false;
    std::promise<void> release;
    // A shared future can be copied, so the operation holds its own copy by value.
    auto released = release.get_future().share();
    std::promise<bool> operationFinished;
    std::atomic<bool> timeoutSeenBeforeError = false;
    platform::dispatch::TaskThreads threads;
    EXPECT_EQ(caseOf([&] {
                  withHardDeadline(
                      threads, 0, TranscriptionError::timedOut(), [&] { timeoutCalled = true; },
                      [&](std::stop_token stop) { operationFinished.set_value(stop.stop_requested()); },
                      [released](std::stop_token) {
                          released.wait(); // ignores its cancellation, as a stuck recognizer would
                          return std::string("late");
                      });
              }),
              TranscriptionError::Case::timedOut);
    timeoutSeenBeforeError = timeoutCalled.load();
    EXPECT_TRUE(timeoutSeenBeforeError);
    auto finished = operationFinished.get_future();
    // The finish step has not run yet, which proves that the call returned while the operation was
    // still blocked.
    EXPECT_EQ(finished.wait_for(50ms), std::future_status::timeout);
    // Must come before finished.get(), which would otherwise wait forever on an operation that
    // nobody lets go.
    release.set_value();
    EXPECT_TRUE(finished.get()) << "the losing operation is cancelled";
}

// The operation wins while the timer is still in `onTimeout`, which lets it
// finish: the caller gets the operation's outcome only once the timer has
// ended, so nothing of the call runs on after it returned.
TEST(HardDeadline, TheTimerHasEndedWhenTheCallReturns) {
    std::promise<void> release;
    auto released = release.get_future().share();
    std::latch operationFinished(1);
    std::atomic<bool> timerEnded = false;
    platform::dispatch::TaskThreads threads;
    const int value = withHardDeadline(
        threads, 0, TranscriptionError::timedOut(),
        [&] {
            // The release has to come before the wait. The operation blocks until it is released
            // and the latch falls only in its finish step, so the opposite order would deadlock.
            release.set_value();
            operationFinished.wait();
            // The operation's outcome is in by now.
            std::this_thread::sleep_for(100ms);
            // Set last, after the pause, so a call that returned without waiting for the timer
            // would find it still false.
            timerEnded = true;
        },
        [&](std::stop_token) { operationFinished.count_down(); },
        [released](std::stop_token) {
            released.wait();
            return 7;
        });
    EXPECT_TRUE(timerEnded);
    EXPECT_EQ(value, 7);
}

TEST(HardDeadline, PreCancelledCallerGetsCancellationAndBothTasksAreCancelled) {
    std::stop_source caller;
    caller.request_stop();
    std::promise<bool> operationSawCancellation;
    std::atomic<bool> timeoutCalled = false;
    platform::dispatch::TaskThreads threads;
    EXPECT_THROW(withHardDeadline(
                     threads, 0.05, TranscriptionError::timedOut(), [&] { timeoutCalled = true; }, {},
                     [&](std::stop_token stop) {
                         operationSawCancellation.set_value(stop.stop_requested());
                         return 1;
                     },
                     caller.get_token()),
                 CancellationError);
    // get() waits for the operation to report, as the caller may be released before the operation
    // has looked at its token.
    EXPECT_TRUE(operationSawCancellation.get_future().get());
    // Four times the 0.05 second deadline, enough for a timer that had not been cancelled to show
    // itself.
    std::this_thread::sleep_for(200ms);
    EXPECT_FALSE(timeoutCalled) << "the timer was cancelled";
}

TEST(HardDeadline, CancellationDuringTheOperationReleasesTheCallerAtOnce) {
    std::stop_source caller;
    std::latch started(1);
    std::promise<void> operationStopped;
    platform::dispatch::TaskThreads threads;
    // The call blocks until it is cancelled, so it runs on another thread while this one requests
    // the stop. The deadline of 3600 seconds keeps the timer out of the result.
    auto future = std::async(std::launch::async, [&] {
        withHardDeadline(
            threads, 3600, TranscriptionError::timedOut(), {}, [&](std::stop_token) { operationStopped.set_value(); },
            [&](std::stop_token stop) {
                started.count_down();
                while (!stop.stop_requested()) std::this_thread::sleep_for(1ms);
            },
            caller.get_token());
    });
    // Makes sure the stop meets a running operation; without it this could turn into the case of a
    // caller cancelled beforehand.
    started.wait();
    caller.request_stop();
    EXPECT_THROW(future.get(), CancellationError);
    // The finish step runs even though the caller has already left with its error, and waiting for
    // it keeps the promise alive until it is set.
    operationStopped.get_future().get();
}

TEST(HardDeadline, VoidOperationsAreRaced) {
    std::atomic<int> runs = 0;
    platform::dispatch::TaskThreads threads;
    // Covers an operation without a result, with both the timeout and the finish callback left
    // empty.
    withHardDeadline(threads, 600, TranscriptionError::assetInstallationTimedOut(), {}, {},
                     [&](std::stop_token) { ++runs; });
    EXPECT_EQ(runs, 1);
}

} // namespace
} // namespace velmora
