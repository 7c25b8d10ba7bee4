/*
 * Checks the niceness, thread and exception handling of detached tasks by having each task report
 * back through a promise. Niceness is compared with a lower bound taken from the starting thread,
 * so the tests also hold when the whole program was started niced.
 */
#include "platform/dispatch/DetachedTask.h"

#include <sys/resource.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <future>
#include <stdexcept>
#include <thread>

namespace platform::dispatch {
namespace {

struct TaskReport {
    std::thread::id thread;
    int niceness = 0;
};

TaskReport runAndReport(TaskPriority priority) {
    std::promise<TaskReport> report;
    auto answer = report.get_future();
    startDetachedTask(priority, [&report] {
        errno = 0;
        // On Linux niceness belongs to the thread, so passing the thread id reads this task's
        // value and not that of the main thread.
        int niceness = ::getpriority(PRIO_PROCESS, ::gettid());
        report.set_value({std::this_thread::get_id(), niceness});
    });
    // Blocks until the task has reported, which keeps the promise it captured by reference alive
    // until then.
    return answer.get();
}

TEST(DetachedTask, RunsOnAnotherThreadAtItsPriority) {
    const int base = ::getpriority(PRIO_PROCESS, ::gettid());
    struct Case {
        TaskPriority priority;
        int atLeast;
    };
    const Case cases[] = {{TaskPriority::high, base},
                          {TaskPriority::medium, base},
                          {TaskPriority::low, std::min(base + 5, 19)},
                          {TaskPriority::background, std::min(base + 10, 19)}};
    for (const auto& c : cases) {
        TaskReport report = runAndReport(c.priority);
        EXPECT_NE(report.thread, std::this_thread::get_id());
        EXPECT_GE(report.niceness, c.atLeast) << static_cast<int>(c.priority);
    }
    // The caller's own priority is untouched.
    EXPECT_EQ(::getpriority(PRIO_PROCESS, ::gettid()), base);
}

TEST(DetachedTask, ATaskStartedFromANicedThreadIsNeverLiftedAboveIt) {
    // Raising one's own niceness needs no privilege; a thread of its own
    // keeps the test's main thread as it was.
    std::thread([] {
        // Starting from niceness 0, this thread goes to 3, so the low task must report at least 8
        // and the medium one at least 3.
        const int base = std::min(::getpriority(PRIO_PROCESS, ::gettid()) + 3, 19);
        ASSERT_EQ(::setpriority(PRIO_PROCESS, ::gettid(), base), 0);
        EXPECT_GE(runAndReport(TaskPriority::low).niceness, std::min(base + 5, 19));
        EXPECT_GE(runAndReport(TaskPriority::medium).niceness, base);
    }).join();
}

TEST(DetachedTask, AnEscapingExceptionEndsOnlyTheTask) {
    std::promise<void> thrown;
    auto done = thrown.get_future();
    startDetachedTask(TaskPriority::medium, [&thrown] {
        // Set before the throw, as nothing after it would run and the test would wait on the
        // future.
        thrown.set_value();
        throw std::runtime_error("lost");
    });
    done.get();
    // A task started after it still runs.
    EXPECT_NE(runAndReport(TaskPriority::medium).thread, std::this_thread::get_id());
}

} // namespace
} // namespace platform::dispatch
