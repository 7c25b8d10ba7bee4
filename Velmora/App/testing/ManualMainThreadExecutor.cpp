#include "Velmora/App/testing/ManualMainThreadExecutor.h"

#include <algorithm>

namespace velmora::testing {

void ManualMainThreadExecutor::post(std::function<void()> task) {
    if (!task) return;
    {
        std::lock_guard lock(mutex_);
        // After close() a task is dropped; it is destroyed once the lock is
        // released.
        if (closed_) return;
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

void ManualMainThreadExecutor::close() {
    std::deque<std::function<void()>> dropped;
    {
        std::lock_guard lock(mutex_);
        closed_ = true;
        dropped.swap(tasks_);
    }
    // Destroyed outside the lock: a task's captures may post on the way out.
}

std::size_t ManualMainThreadExecutor::pendingCount() const {
    std::lock_guard lock(mutex_);
    return tasks_.size();
}

bool ManualMainThreadExecutor::runUntil(const std::function<bool()>& condition, std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!condition()) {
        if (runOne()) continue;
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left <= std::chrono::milliseconds(0)) return false;
        waitForTask(std::min(left, std::chrono::milliseconds(50)));
    }
    return true;
}

bool ManualMainThreadExecutor::waitForTask(std::chrono::milliseconds limit) const {
    std::unique_lock lock(mutex_);
    return posted_.wait_for(lock, limit, [&] { return !tasks_.empty(); });
}

} // namespace velmora::testing
