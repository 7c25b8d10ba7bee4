#include "platform/dispatch/TaskThreads.h"

#include "platform/testing/Waiting.h"

#include <sys/resource.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <future>
#include <memory>
#include <stdexcept>

namespace platform::dispatch {
namespace {

using namespace std::chrono_literals;

TEST(TaskThreads, RunsEachJobOnAThreadOfItsOwnAtItsPriority) {
    const int base = ::getpriority(PRIO_PROCESS, ::gettid());
    struct Case {
        TaskPriority priority;
        int atLeast;
    };
    const Case cases[] = {{TaskPriority::medium, base}, {TaskPriority::background, std::min(base + 10, 19)}};
    TaskThreads threads;
    for (const Case& c : cases) {
        std::promise<std::pair<std::thread::id, int>> report;
        threads.start(c.priority, [&report] {
            errno = 0;
            report.set_value({std::this_thread::get_id(), ::getpriority(PRIO_PROCESS, ::gettid())});
        });
        const auto [thread, niceness] = report.get_future().get();
        EXPECT_NE(thread, std::this_thread::get_id());
        EXPECT_GE(niceness, c.atLeast) << static_cast<int>(c.priority);
        threads.waitForAll();
    }
}

// Waiting ends only once every job has ended and let go of what it held; a
// job that throws ends alone.
TEST(TaskThreads, WaitingEndsWithEveryJobAndWhatItHeld) {
    TaskThreads threads;
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    std::vector<std::weak_ptr<int>> held;
    for (int i = 0; i < 3; ++i) {
        auto capture = std::make_shared<int>(i);
        held.push_back(capture);
        threads.start(TaskPriority::medium, [capture, released, i] {
            released.wait();
            if (i == 1) throw std::runtime_error("lost");
        });
    }
    EXPECT_EQ(threads.runningCount(), 3u);
    auto waiting = std::async(std::launch::async, [&] { threads.waitForAll(); });
    EXPECT_EQ(waiting.wait_for(100ms), std::future_status::timeout) << "waited for no job";
    release.set_value();
    ASSERT_EQ(waiting.wait_for(platform::testing::waitLimit(20s)), std::future_status::ready);
    for (const auto& capture : held) EXPECT_TRUE(capture.expired());
    EXPECT_EQ(threads.runningCount(), 0u);
}

// A wait with a deadline ends at it while a job is still held (a drive
// that does not answer), leaving the job to run on; once every job has
// ended, it answers at once.
TEST(TaskThreads, AWaitWithADeadlineEndsAtItWhileAJobIsHeld) {
    TaskThreads threads;
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    auto capture = std::make_shared<int>(0);
    const std::weak_ptr<int> held = capture;
    threads.start(TaskPriority::medium, [capture = std::move(capture), released] { released.wait(); });
    auto waiting =
        std::async(std::launch::async, [&] { return threads.waitForAll(std::chrono::steady_clock::now() + 200ms); });
    ASSERT_EQ(waiting.wait_for(platform::testing::waitLimit(20s)), std::future_status::ready)
        << "the wait went past its deadline";
    EXPECT_FALSE(waiting.get());
    EXPECT_FALSE(held.expired()) << "the held job was ended";
    EXPECT_EQ(threads.runningCount(), 1u);
    release.set_value();
    EXPECT_TRUE(threads.waitForAll(std::chrono::steady_clock::now() + platform::testing::waitLimit(20s)));
    EXPECT_TRUE(held.expired());
}

// An owner let go by one of its own jobs waits for the others, not for the
// job it is destroyed in, whose thread ends by itself.
TEST(TaskThreads, AnOwnerLetGoInItsOwnJobDoesNotWaitForIt) {
    auto owner = std::make_shared<TaskThreads>();
    const std::weak_ptr<TaskThreads> watched = owner;
    std::promise<void> go;
    std::shared_future<void> going = go.get_future().share();
    owner->start(TaskPriority::medium, [owner, going] { going.wait(); });
    owner.reset();
    go.set_value();
    EXPECT_TRUE(platform::testing::eventually([&] { return watched.expired(); }, 20s));
}

} // namespace
} // namespace platform::dispatch
