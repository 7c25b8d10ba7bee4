#include "platform/testing/ChildProcess.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <unistd.h>

#include <condition_variable>
#include <mutex>
#include <thread>

namespace platform::testing {
namespace {

#if defined(__SANITIZE_THREAD__)
constexpr bool underThreadSanitizer = true;
#else
constexpr bool underThreadSanitizer = false;
#endif

// What else the process runs when a test asks whether its forked child may
// start threads.
enum class OtherThread { none, startedAndJoined, running };

struct ForkCase {
    const char* name;
    OtherThread other;
    // The answer under ThreadSanitizer; elsewhere a child always may.
    bool mayStartUnderTheTool;
};

class ForkedChildThreadsTest : public ::testing::TestWithParam<ForkCase> {};

// Only a thread that runs at the fork stops the child: one that has ended
// no longer does, though the tool's own background thread, started beside
// the first thread of ours, stays for good.
TEST_P(ForkedChildThreadsTest, OnlyARunningThreadKeepsTheChildFromStartingThreads) {
    const ForkCase& forkCase = GetParam();
    std::mutex mutex;
    std::condition_variable changed;
    bool released = false;
    bool waiting = false;
    std::thread other;
    if (forkCase.other != OtherThread::none) {
        other = std::thread([&] {
            std::unique_lock lock(mutex);
            waiting = true;
            changed.notify_all();
            changed.wait(lock, [&] { return released; });
        });
        // Forked only once the thread waits: a thread forked in the middle
        // of its start may hold the allocator's lock (AddressSanitizer's
        // among them), which the child's first allocation then waits on
        // for ever.
        std::unique_lock lock(mutex);
        changed.wait(lock, [&] { return waiting; });
    }
    if (forkCase.other == OtherThread::startedAndJoined) {
        {
            std::lock_guard lock(mutex);
            released = true;
        }
        changed.notify_all();
        other.join();
    }

    const bool mayStart = forkedChildMayStartThreads();
    EXPECT_EQ(mayStart, underThreadSanitizer ? forkCase.mayStartUnderTheTool : true);
    if (mayStart) {
        // And such a child does start one, and sees it through.
        EXPECT_EQ(runInChild([] {
                      std::thread thread([] {});
                      thread.join();
                      return 0;
                  }),
                  0);
    }

    if (other.joinable()) {
        {
            std::lock_guard lock(mutex);
            released = true;
        }
        changed.notify_all();
        other.join();
    }
}

INSTANTIATE_TEST_SUITE_P(Processes, ForkedChildThreadsTest,
                         ::testing::Values(ForkCase{"NoOtherThread", OtherThread::none, true},
                                           ForkCase{"AThreadStartedAndJoined", OtherThread::startedAndJoined, true},
                                           ForkCase{"ARunningThread", OtherThread::running, false}),
                         [](const auto& info) { return std::string(info.param.name); });

[[gnu::noipa]] int aChildWaitsPastItsBound() {
    for (;;) ::pause();
}

TEST(RunInChildWithin, AChildPastItsBoundHasItsStacksPrintedBeforeItIsKilled) {
    ::testing::internal::CaptureStderr();
    const auto outcome = runInChildWithin(std::chrono::seconds(1), aChildWaitsPastItsBound);
    const std::string printed = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(outcome, std::nullopt);
    EXPECT_THAT(printed, ::testing::HasSubstr("[ OVERRUN  ] a child (process "));
    EXPECT_THAT(printed, ::testing::HasSubstr("aChildWaitsPastItsBound"));
}

} // namespace
} // namespace platform::testing
