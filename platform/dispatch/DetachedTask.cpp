#include "platform/dispatch/DetachedTask.h"

#include "platform/dispatch/TaskPriorityStep.h"

#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <thread>

namespace platform::dispatch {

namespace {

// How much nicer than its creator a task runs.
int nicenessStep(TaskPriority priority) {
    switch (priority) {
    case TaskPriority::background:
        return 10;
    case TaskPriority::low:
        return 5;
    case TaskPriority::medium:
    case TaskPriority::high:
        return 0;
    }
    return 0;
}

} // namespace

void lowerThisThreadBy(TaskPriority priority) {
    // On Linux the niceness of a thread id applies to that thread alone,
    // and a new thread starts at its creator's.
    if (int step = nicenessStep(priority); step > 0) {
        errno = 0;
        const int current = ::getpriority(PRIO_PROCESS, ::gettid());
        if (errno == 0) ::setpriority(PRIO_PROCESS, ::gettid(), std::min(current + step, 19));
    }
}

void runAsTask(TaskPriority priority, const std::function<void()>& job) {
    lowerThisThreadBy(priority);
    try {
        job();
    } catch (...) {
        // There is no one to hand the failure to.
    }
}

void startDetachedTask(TaskPriority priority, std::function<void()> job) {
    std::thread([priority, job = std::move(job)] { runAsTask(priority, job); }).detach();
}

} // namespace platform::dispatch
