#include "platform/dispatch/DetachedTask.h"

#include <sys/resource.h>
#include <unistd.h>

#include <thread>

namespace platform::dispatch {

namespace {

int niceness(TaskPriority priority) {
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

void startDetachedTask(TaskPriority priority, std::function<void()> job) {
    std::thread([priority, job = std::move(job)] {
        // On Linux the niceness of a thread id applies to that thread alone.
        if (int nice = niceness(priority); nice > 0) ::setpriority(PRIO_PROCESS, ::gettid(), nice);
        try {
            job();
        } catch (...) {
            // Nobody waits for a detached task, so there is no one to hand
            // the failure to; it must not take the process down.
        }
    }).detach();
}

} // namespace platform::dispatch
