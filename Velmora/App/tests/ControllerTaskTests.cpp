#include "Velmora/App/ControllerTask.h"

#include "platform/dispatch/Clock.h"
#include "platform/dispatch/ManualClock.h"
#include "platform/dispatch/TaskThreads.h"
#include "platform/testing/ChildProcess.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <stop_token>

namespace velmora {
namespace {

// The controller's end wakes and ends every task, also one whose handle
// nobody keeps (a wait of the quit drops its own at once), whatever clock it
// sleeps on, and one made after the end. Each case runs in a child that is
// ended after a generous bound, so a task left sleeping fails the case
// instead of holding the run.
TEST(ControllerTask, TheControllersEndEndsATaskWhoseHandleIsGone) {
    enum class Work { sleep, blockingWork };
    struct Case {
        const char* name;
        bool manualClock;
        Work work;
        bool madeAfterTheEnd;
    };
    const Case cases[] = {
        {"an hour's sleep on a hand-driven clock", true, Work::sleep, false},
        {"an hour's sleep on the system clock", false, Work::sleep, false},
        {"work that waits until it is asked to stop", false, Work::blockingWork, false},
        {"a sleep begun after the end", true, Work::sleep, true},
    };
    if (!platform::testing::forkedChildMayStartThreads()) {
        GTEST_SKIP() << "a child forked now may not start threads";
    }
    constexpr int ended = 0, neverWaited = 1, notPostedOnce = 2;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto status = platform::testing::runInChildWithin(std::chrono::seconds(30), [&] {
            const auto manual = std::make_shared<platform::dispatch::ManualClock>();
            const std::shared_ptr<platform::dispatch::Clock> clock =
                c.manualClock ? manual : platform::dispatch::Clock::system();
            const auto threads = std::make_shared<platform::dispatch::TaskThreads>();
            std::stop_source end;
            std::atomic<int> posted = 0;
            const auto post = [&posted](std::function<void(AppModel&)>) { ++posted; };
            if (c.madeAfterTheEnd) end.request_stop();

            constexpr double hour = 3600;
            const double deadline = clock->uptime() + hour;
            {
                auto task = std::make_shared<ControllerTask>(clock, post, threads, end.get_token());
                if (c.work == Work::sleep) {
                    task->sleep(hour, [](AppModel&, bool) {});
                } else {
                    task->run(
                        [](std::stop_token stop) {
                            std::mutex mutex;
                            std::condition_variable_any never;
                            std::unique_lock lock(mutex);
                            never.wait(lock, stop, [] { return false; });
                        },
                        [](AppModel&, std::exception_ptr) {});
                }
            }
            // Only the sleeping thread holds the task now.
            if (c.manualClock && !c.madeAfterTheEnd && !manual->waitForWaiter(deadline)) return neverWaited;
            end.request_stop();
            threads->waitForAll();
            return posted == 1 ? ended : notPostedOnce;
        });
        EXPECT_EQ(status, ended) << "nothing: the end waited for the task; 1: it never slept; 2: not posted once";
    }
}

} // namespace
} // namespace velmora
