/*
 * Blocks real threads in poll, ppoll, read and condition variable waits and checks that a look
 * from outside tells the waits that end by themselves from those that do not. Each row of a table
 * gives one way to block and the answer expected; the first test walks the table, starting,
 * finding, judging and releasing one thread per row. The second feeds hand-written system call
 * lines to the parser, so it can cover lines that are hard to stage with a thread.
 */
#include "platform/testing/ThreadWaits.h"

#include <gtest/gtest.h>

#include <poll.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

namespace platform::testing {
namespace {

using namespace std::chrono_literals;

// A thread blocked in one kind of wait until the test lets it go: through
// a pipe for the descriptor waits, a condition variable for the others.
struct Waiter {
    const char* name;
    // Is handed both means of release and blocks on one of them, so a single loop can run every
    // row.
    std::function<void(int readEnd, std::mutex&, std::condition_variable&, bool& released)> wait;
    ThreadWait expected;
};

const Waiter waiters[] = {
    {"poll without a timeout",
     [](int readEnd, auto&, auto&, bool&) {
         pollfd descriptor{readEnd, POLLIN, 0};
         ::poll(&descriptor, 1, -1);
     },
     ThreadWait::withoutDeadline},
    {"poll with a timeout",
     [](int readEnd, auto&, auto&, bool&) {
         // The timeout is 3,600,000 ms, an hour: the wait is still on when the test looks, yet it
         // has a deadline.
         pollfd descriptor{readEnd, POLLIN, 0};
         ::poll(&descriptor, 1, 3600 * 1000);
     },
     ThreadWait::withDeadline},
    {"ppoll without a timeout",
     [](int readEnd, auto&, auto&, bool&) {
         pollfd descriptor{readEnd, POLLIN, 0};
         ::ppoll(&descriptor, 1, nullptr, nullptr);
     },
     ThreadWait::withoutDeadline},
    {"a blocking read",
     [](int readEnd, auto&, auto&, bool&) {
         char byte = 0;
         [[maybe_unused]] auto count = ::read(readEnd, &byte, 1);
     },
     ThreadWait::withoutDeadline},
    {"a condition variable's wait",
     [](int, std::mutex& mutex, std::condition_variable& changed, bool& released) {
         std::unique_lock lock(mutex);
         // The predicate sends a spurious wake back to sleep, and returns at once if the release
         // came first.
         changed.wait(lock, [&] { return released; });
     },
     ThreadWait::withoutDeadline},
    {"a condition variable's wait for a while",
     [](int, std::mutex& mutex, std::condition_variable& changed, bool& released) {
         std::unique_lock lock(mutex);
         changed.wait_for(lock, 1h, [&] { return released; });
     },
     ThreadWait::withDeadline},
};

TEST(ThreadWaits, TellsAWaitWithoutADeadlineFromOneThatEndsByItself) {
    for (const Waiter& waiter : waiters) {
        SCOPED_TRACE(waiter.name);
        int pipeEnds[2];
        ASSERT_EQ(::pipe(pipeEnds), 0);
        std::mutex mutex;
        std::condition_variable changed;
        bool released = false;
        // Taken before the thread starts, so that the difference to a later list is the new
        // thread.
        const auto before = threadsOfThisProcess();
        std::thread thread([&] { waiter.wait(pipeEnds[0], mutex, changed, released); });
        std::set<pid_t> started;
        // The thread shows in the list once it runs.
        for (int attempt = 0; attempt < 1000 && started.empty(); ++attempt) {
            started = threadsStartedSince(before);
            if (started.empty()) std::this_thread::sleep_for(1ms);
        }
        ASSERT_EQ(started.size(), 1u);
        const pid_t id = *started.begin();
        ThreadWait seen = ThreadWait::running;
        // A fresh thread may still be on its way to the wait under test, so these two answers are
        // asked again, for about 2 s in steps of 1 ms.
        for (int attempt = 0; attempt < 2000 && (seen == ThreadWait::running || seen == ThreadWait::other); ++attempt) {
            seen = currentWait(id);
            if (seen == ThreadWait::running || seen == ThreadWait::other) std::this_thread::sleep_for(1ms);
        }
        EXPECT_EQ(describe(seen), describe(waiter.expected));
        std::string failure;
        EXPECT_EQ(eventuallyAllWaitWithoutDeadline({id}, 200ms, &failure),
                  waiter.expected == ThreadWait::withoutDeadline)
            << failure;

        {
            // Set under the lock; otherwise the waiter could test the flag, miss the notification
            // and then sleep on.
            std::lock_guard guard(mutex);
            released = true;
        }
        changed.notify_all();
        // Both releases are sent for each row; a byte that nobody reads just stays in the pipe.
        ASSERT_EQ(::write(pipeEnds[1], "x", 1), 1);
        thread.join();
        ::close(pipeEnds[0]);
        ::close(pipeEnds[1]);
    }
}

TEST(ThreadWaits, ReadsTheKernelsLinesAsTheyAre) {
    struct Case {
        std::string line;
        ThreadWait expected;
    };
    // The arguments follow the call's number. The two futex waits differ in the fourth, the
    // timeout: 0x0 means none, 0x7f10 points to one. The ppoll line stops after two arguments, too
    // early to show its timeout.
    const Case cases[] = {
        {"running", ThreadWait::running},
        {"-1 0x7ffd0616db6e 0x7f47987162ec", ThreadWait::other},
        {std::to_string(SYS_futex) + " 0x7f00 0x189 0x0 0x0 0x0 0xffffffff 0x7f 0x7f", ThreadWait::withoutDeadline},
        {std::to_string(SYS_futex) + " 0x7f00 0x189 0x0 0x7f10 0x0 0xffffffff 0x7f 0x7f", ThreadWait::withDeadline},
        // A wake of others is no wait.
        {std::to_string(SYS_futex) + " 0x7f00 0x81 0x1 0x0 0x0 0x0 0x7f 0x7f", ThreadWait::other},
        {std::to_string(SYS_clock_nanosleep) + " 0x1 0x1 0x7f 0x0 0x0 0x0 0x7f 0x7f", ThreadWait::withDeadline},
        {"not a number", ThreadWait::other},
        {std::to_string(SYS_ppoll) + " 0x5 0x2", ThreadWait::other},
    };
    for (const Case& each : cases)
        EXPECT_EQ(describe(waitOfSystemCall(each.line)), describe(each.expected)) << each.line;
}

} // namespace
} // namespace platform::testing
