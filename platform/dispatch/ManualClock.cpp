/*
 * Simulates time with a stored number that tests push forward. Waiters register their deadline,
 * then recheck their condition and the simulated time about every real millisecond, while a test
 * can block until a given deadline is registered before it advances.
 */
#include "platform/dispatch/ManualClock.h"

#include <cmath>

namespace platform::dispatch {

ManualClock::ManualClock(double uptime)
    : uptime_(uptime), wallAtStart_(std::chrono::system_clock::now()), uptimeAtStart_(uptime) {}

double ManualClock::uptime() const {
    std::lock_guard guard(mutex_);
    return uptime_;
}

std::chrono::system_clock::time_point ManualClock::now() const {
    std::lock_guard guard(mutex_);
    // Wall time moves by the same amount as uptime, from the real time at construction.
    auto elapsed = std::chrono::duration<double>(uptime_ - uptimeAtStart_);
    return wallAtStart_ + std::chrono::duration_cast<std::chrono::system_clock::duration>(elapsed);
}

bool ManualClock::waitUntil(std::unique_lock<std::mutex>& lock, std::condition_variable& condition, double deadline,
                            const std::function<bool()>& ready) const {
    if (std::isinf(deadline) && deadline > 0) {
        condition.wait(lock, ready);
        return true;
    }
    std::multimap<double, int>::iterator entry;
    {
        std::lock_guard guard(mutex_);
        entry = waiters_.emplace(deadline, 0);
    }
    changed_.notify_all();
    bool result = false;
    while (true) {
        // Tested before the deadline, so a condition that holds when time runs out still counts as
        // met.
        if (ready()) {
            result = true;
            break;
        }
        if (uptime() >= deadline) break;
        // advance() does not notify this condition, so the short real time-out is what lets the
        // loop see the new time.
        condition.wait_for(lock, std::chrono::milliseconds(1));
    }
    std::lock_guard guard(mutex_);
    // Erasing by iterator removes this waiter's entry alone, even when others share its deadline.
    waiters_.erase(entry);
    return result;
}

void ManualClock::advance(double seconds) {
    std::lock_guard guard(mutex_);
    uptime_ += seconds;
}

bool ManualClock::waitForWaiter(double deadline, std::chrono::milliseconds limit) const {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, limit, [&] {
        for (const auto& [waiting, unused] : waiters_) {
            if (std::fabs(waiting - deadline) < 1e-9) return true;
        }
        return false;
    });
}

} // namespace platform::dispatch
