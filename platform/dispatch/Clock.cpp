/*
 * Implements the clock interface on the standard library and shares one instance across the
 * process. Uptime and timed waits both use the steady clock and its epoch, so a deadline computed
 * as uptime plus a delay can be handed straight to a wait.
 */
#include "platform/dispatch/Clock.h"

#include <cmath>

namespace platform::dispatch {
namespace {

class SystemClock final : public Clock {
public:
    double uptime() const override {
        auto sinceBoot = std::chrono::steady_clock::now().time_since_epoch();
        return static_cast<double>(std::chrono::duration_cast<std::chrono::nanoseconds>(sinceBoot).count()) /
               1'000'000'000.0;
    }

    std::chrono::system_clock::time_point now() const override { return std::chrono::system_clock::now(); }

    bool waitUntil(std::unique_lock<std::mutex>& lock, std::condition_variable& condition, double deadline,
                   const std::function<bool()>& ready) const override {
        // Infinity has no value in integer nanoseconds, so it must be handled before the
        // conversion below.
        if (std::isinf(deadline) && deadline > 0) {
            condition.wait(lock, ready);
            return true;
        }
        // A deadline of 12.5 becomes 12,500,000,000 ns since the steady clock's epoch.
        auto nanoseconds = std::chrono::nanoseconds(static_cast<int64_t>(std::llround(deadline * 1e9)));
        return condition.wait_until(lock, std::chrono::steady_clock::time_point(nanoseconds), ready);
    }
};

} // namespace

std::shared_ptr<Clock> Clock::system() {
    static const std::shared_ptr<Clock> clock = std::make_shared<SystemClock>();
    return clock;
}

} // namespace platform::dispatch
