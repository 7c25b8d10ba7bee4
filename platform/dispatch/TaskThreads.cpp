#include "platform/dispatch/TaskThreads.h"

#include "platform/dispatch/TaskPriorityStep.h"

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

namespace platform::dispatch {

struct TaskThreads::State {
    std::mutex mutex;
    // The threads of the jobs still running that nobody waits for yet.
    std::vector<std::thread> threads;
    // Told each time a job's thread lets itself go.
    std::condition_variable letGo;

    // Nothing of the job is left to run, and nobody has taken its thread to
    // wait for it: the thread lets itself go, so that no ended thread stays
    // unjoined for as long as its owner lives.
    void finish(std::thread::id ended) {
        std::lock_guard guard(mutex);
        const auto own = std::find_if(threads.begin(), threads.end(),
                                      [ended](const std::thread& each) { return each.get_id() == ended; });
        if (own == threads.end()) return;
        own->detach();
        threads.erase(own);
        letGo.notify_all();
    }
};

TaskThreads::TaskThreads() : state_(std::make_shared<State>()) {}

TaskThreads::~TaskThreads() {
    waitForAll();
}

void TaskThreads::start(TaskPriority priority, std::function<void()> job) {
    // Listed before the job can end, so that its end finds it.
    std::lock_guard guard(state_->mutex);
    state_->threads.emplace_back([state = state_, priority, job = std::move(job)]() mutable {
        runAsTask(priority, job);
        // What the job held goes before it counts as ended: its owner may
        // wait for that to go, and may go with it.
        job = nullptr;
        state->finish(std::this_thread::get_id());
    });
}

void TaskThreads::waitForAll() {
    // Jobs may start others while they are waited for.
    for (;;) {
        std::vector<std::thread> running;
        {
            std::lock_guard guard(state_->mutex);
            running.swap(state_->threads);
        }
        if (running.empty()) return;
        for (std::thread& each : running) {
            if (each.get_id() == std::this_thread::get_id()) {
                each.detach();
            } else {
                each.join();
            }
        }
    }
}

bool TaskThreads::waitForAll(std::chrono::steady_clock::time_point deadline) {
    const auto self = std::this_thread::get_id();
    std::unique_lock lock(state_->mutex);
    // Each job's thread lets itself go once the job has let go of what it
    // held; a job that waits here does not wait for itself.
    return state_->letGo.wait_until(lock, deadline, [&] {
        return std::all_of(state_->threads.begin(), state_->threads.end(),
                           [self](const std::thread& each) { return each.get_id() == self; });
    });
}

std::size_t TaskThreads::runningCount() const {
    std::lock_guard guard(state_->mutex);
    return state_->threads.size();
}

} // namespace platform::dispatch
