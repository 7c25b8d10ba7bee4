/*
 * Drives the serial queue, group and timer, mostly on a hand-advanced clock so that deadlines pass
 * only when a test moves the time. An empty or recording job passed to sync serves as a barrier:
 * once it returns, the jobs queued ahead of it have run and their results can be read. Real-time
 * waits serve either to bound a hang or to show that something has not happened yet.
 */
#include "platform/dispatch/DispatchGroup.h"
#include "platform/dispatch/DispatchTimer.h"
#include "platform/dispatch/ManualClock.h"
#include "platform/dispatch/SerialQueue.h"

#include <gtest/gtest.h>

#include <future>
#include <thread>
#include <vector>

namespace platform::dispatch {
namespace {

TEST(SerialQueue, RunsJobsInOrderOnOneThread) {
    SerialQueue queue("test.order");
    std::vector<int> seen;
    std::thread::id first;
    for (int i = 0; i < 100; ++i) {
        queue.async([&, i] {
            if (i == 0) first = std::this_thread::get_id();
            EXPECT_EQ(std::this_thread::get_id(), first);
            EXPECT_TRUE(queue.isCurrent());
            seen.push_back(i);
        });
    }
    // Queued behind the 100 jobs, so its return means they have all finished writing to the vector
    // read below.
    queue.sync([] {});
    ASSERT_EQ(seen.size(), 100u);
    for (int i = 0; i < 100; ++i) EXPECT_EQ(seen[i], i);
    EXPECT_FALSE(queue.isCurrent());
}

TEST(SerialQueue, TimedJobsWaitForTheClockAndRunBeforeLaterPlainJobs) {
    auto clock = std::make_shared<ManualClock>(10.0);
    SerialQueue queue("test.timed", clock);
    std::vector<std::string> seen;
    // Added with the later deadline first, so the expected order can only come from sorting by
    // deadline.
    queue.asyncAfter(11.0, [&] { seen.push_back("at 11"); });
    queue.asyncAfter(10.5, [&] { seen.push_back("at 10.5"); });
    queue.sync([&] { seen.push_back("barrier 1"); });
    // At 10.75 only the 10.5 job is due. It runs ahead of barrier 2, whichever the thread notices
    // first, because the loop checks timed jobs before plain ones.
    clock->advance(0.75);
    queue.sync([&] { seen.push_back("barrier 2"); });
    clock->advance(0.25);
    queue.sync([&] { seen.push_back("barrier 3"); });
    EXPECT_EQ(seen, (std::vector<std::string>{"barrier 1", "at 10.5", "barrier 2", "at 11", "barrier 3"}));
}

TEST(SerialQueue, CanBeDestroyedByItsOwnLastJob) {
    auto queue = std::make_shared<SerialQueue>("test.self");
    std::promise<void> ran;
    auto done = ran.get_future();
    // The shared pointer is moved into the job, so the call needs a pointer of its own.
    SerialQueue* raw = queue.get();
    raw->async([owned = std::move(queue), &ran]() mutable {
        // Drops the last reference, so the queue's destructor runs on the queue's own thread and
        // must not join it.
        owned.reset();
        ran.set_value();
    });
    EXPECT_EQ(done.wait_for(std::chrono::seconds(30)), std::future_status::ready);
}

TEST(DispatchGroup, WaitTimesOutOnTheClockAndNotifiesWhenEmpty) {
    auto clock = std::make_shared<ManualClock>(0.0);
    auto queue = std::make_shared<SerialQueue>("test.group", clock);
    DispatchGroup group(clock);
    EXPECT_TRUE(group.waitUntil(0.0));

    group.enter();
    group.enter();
    auto waiter = std::async(std::launch::async, [&] { return group.waitUntil(5.0); });
    // The clock moves only after the waiter is seen waiting for 5.0, so the checks at 4.9 and 5.0
    // concern a wait under way.
    ASSERT_TRUE(clock->waitForWaiter(5.0));
    clock->advance(4.9);
    EXPECT_EQ(waiter.wait_for(std::chrono::milliseconds(20)), std::future_status::timeout);
    clock->advance(0.1);
    EXPECT_FALSE(waiter.get());

    std::promise<void> notified;
    group.notify(queue, [&] { notified.set_value(); });
    // Two enters need two leaves: the first leaves one outstanding, so the notification must not
    // arrive yet.
    group.leave();
    auto future = notified.get_future();
    EXPECT_EQ(future.wait_for(std::chrono::milliseconds(20)), std::future_status::timeout);
    group.leave();
    EXPECT_EQ(future.wait_for(std::chrono::seconds(30)), std::future_status::ready);
    EXPECT_TRUE(group.waitUntil(0.0));
}

TEST(DispatchTimer, TicksOnItsGridAndStopsWhenCancelled) {
    auto clock = std::make_shared<ManualClock>(100.0);
    auto queue = std::make_shared<SerialQueue>("test.timer", clock);
    std::vector<double> ticks;
    DispatchTimer timer(queue, 0.5, 0.5, [&] { ticks.push_back(clock->uptime()); });
    timer.resume();
    auto step = [&](double seconds) {
        clock->advance(seconds);
        // The queue runs timed jobs that are due before this empty one, so their effects are
        // visible when the step returns.
        queue->sync([] {});
    };
    step(0.4);
    EXPECT_TRUE(ticks.empty());
    step(0.1);
    step(0.5);
    // A late clock merges missed ticks into one and keeps the grid.
    step(1.2);
    step(0.3);
    EXPECT_EQ(ticks, (std::vector<double>{100.5, 101.0, 102.2, 102.5}));
    timer.cancel();
    // Passes the four grid points from 103.0 to 104.5, none of which may add a tick.
    step(2.0);
    EXPECT_EQ(ticks.size(), 4u);
}

} // namespace
} // namespace platform::dispatch
