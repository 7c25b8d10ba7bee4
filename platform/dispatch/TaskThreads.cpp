#include "platform/dispatch/TaskThreads.h"

#include "platform/dispatch/TaskPriorityStep.h"

#include <algorithm>
#include <iterator>

namespace platform::dispatch {

TaskThreads::~TaskThreads() {
    waitForAll();
}

void TaskThreads::start(TaskPriority priority, std::function<void()> job) {
    auto ended = std::make_shared<std::atomic<bool>>(false);
    std::thread thread([priority, job = std::move(job), ended]() mutable {
        lowerThisThreadBy(priority);
        try {
            job();
        } catch (...) {
            // Nobody waits for the job's outcome; it must not take the
            // process down.
        }
        // What the job held goes before it counts as ended: its owner may
        // wait for that to go.
        job = nullptr;
        ended->store(true);
    });
    std::vector<Thread> finished;
    {
        std::lock_guard guard(mutex_);
        const auto running =
            std::partition(threads_.begin(), threads_.end(), [](const Thread& each) { return !each.ended->load(); });
        std::move(running, threads_.end(), std::back_inserter(finished));
        threads_.erase(running, threads_.end());
        threads_.push_back({std::move(thread), std::move(ended)});
    }
    // An ended job only has to return.
    for (Thread& each : finished) each.thread.join();
}

void TaskThreads::waitForAll() {
    // Jobs may start others while they are waited for.
    for (;;) {
        std::vector<Thread> all;
        {
            std::lock_guard guard(mutex_);
            all.swap(threads_);
        }
        if (all.empty()) return;
        for (Thread& each : all) {
            if (each.thread.get_id() == std::this_thread::get_id()) {
                each.thread.detach();
            } else {
                each.thread.join();
            }
        }
    }
}

std::size_t TaskThreads::runningCount() const {
    std::lock_guard guard(mutex_);
    return static_cast<std::size_t>(
        std::count_if(threads_.begin(), threads_.end(), [](const Thread& each) { return !each.ended->load(); }));
}

} // namespace platform::dispatch
