#pragma once

#include "platform/dispatch/Clock.h"

#include <chrono>
#include <map>

namespace platform::dispatch {

// A clock that moves only when told to, so that time-outs, watchdogs and
// timers can be tested in milliseconds. Waiters poll it briefly in real time,
// which keeps a wake-up from ever being lost between a check and a wait.
class ManualClock final : public Clock {
public:
    explicit ManualClock(double uptime = 1000.0);

    double uptime() const override;
    std::chrono::system_clock::time_point now() const override;
    bool waitUntil(std::unique_lock<std::mutex>& lock, std::condition_variable& condition, double deadline,
                   const std::function<bool()>& ready) const override;

    // Moves both the uptime and the wall clock forward.
    void advance(double seconds);

    // Blocks (in real time, at most `limit`) until some thread waits for
    // exactly `deadline`; answers whether one did. Lets a test advance time
    // only once the code under test has started its timed wait.
    bool waitForWaiter(double deadline, std::chrono::milliseconds limit = std::chrono::seconds(30)) const;

private:
    mutable std::mutex mutex_;
    mutable std::condition_variable changed_;
    double uptime_;
    std::chrono::system_clock::time_point wallAtStart_;
    double uptimeAtStart_;
    mutable std::multimap<double, int> waiters_;
};

} // namespace platform::dispatch
