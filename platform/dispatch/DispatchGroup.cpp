/*
 * Keeps a count under a mutex and releases waiters and stored jobs when it falls to zero. Jobs are
 * handed to their queues after the mutex is released, so queue code does not run under the group's
 * lock.
 */
#include "platform/dispatch/DispatchGroup.h"

#include <stdexcept>

namespace platform::dispatch {

DispatchGroup::DispatchGroup(std::shared_ptr<Clock> clock) : clock_(std::move(clock)) {}

void DispatchGroup::enter() {
    std::lock_guard guard(mutex_);
    ++count_;
}

void DispatchGroup::leave() {
    std::vector<std::pair<std::shared_ptr<SerialQueue>, std::function<void()>>> due;
    {
        std::lock_guard guard(mutex_);
        if (count_ == 0) throw std::logic_error("DispatchGroup::leave without enter");
        // Swapping empties the list, so each stored job is queued for one drop to zero and not
        // again at the next.
        if (--count_ == 0) due.swap(notifications_);
    }
    empty_.notify_all();
    for (auto& [queue, job] : due) queue->async(std::move(job));
}

bool DispatchGroup::waitUntil(double deadline) {
    std::unique_lock lock(mutex_);
    return clock_->waitUntil(lock, empty_, deadline, [&] { return count_ == 0; });
}

void DispatchGroup::notify(std::shared_ptr<SerialQueue> queue, std::function<void()> job) {
    {
        std::lock_guard guard(mutex_);
        if (count_ != 0) {
            notifications_.emplace_back(std::move(queue), std::move(job));
            return;
        }
    }
    queue->async(std::move(job));
}

} // namespace platform::dispatch
