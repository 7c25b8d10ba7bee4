#include "Velmora/App/testing/ManualMainThreadExecutor.h"

namespace velmora::testing {

void ManualMainThreadExecutor::post(std::function<void()> task) {
    if (!task) return;
    {
        std::lock_guard lock(mutex_);
        tasks_.push_back(std::move(task));
    }
    posted_.notify_all();
}

bool ManualMainThreadExecutor::runOne() {
    std::function<void()> task;
    {
        std::lock_guard lock(mutex_);
        if (tasks_.empty()) return false;
        task = std::move(tasks_.front());
        tasks_.pop_front();
    }
    // Run outside the lock: a task may post the next one.
    task();
    return true;
}

std::size_t ManualMainThreadExecutor::runPending() {
    std::size_t count = 0;
    while (runOne()) ++count;
    return count;
}

std::size_t ManualMainThreadExecutor::pendingCount() const {
    std::lock_guard lock(mutex_);
    return tasks_.size();
}

bool ManualMainThreadExecutor::waitForTask(std::chrono::milliseconds limit) const {
    std::unique_lock lock(mutex_);
    return posted_.wait_for(lock, limit, [&] { return !tasks_.empty(); });
}

} // namespace velmora::testing
