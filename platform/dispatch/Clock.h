#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>

namespace platform::dispatch {

// The source of time for everything that waits, times out or stamps: the
// system clock in the program, a hand-driven one in tests.
class Clock {
public:
    virtual ~Clock() = default;

    // Seconds on a monotonic clock; never stepped by changes of the wall clock.
    virtual double uptime() const = 0;
    // Wall-clock time.
    virtual std::chrono::system_clock::time_point now() const = 0;

    // Waits on `condition` (with `lock` held) until `ready()` holds or
    // `uptime()` reaches `deadline`, and answers `ready()`. A deadline of
    // infinity waits for `ready()` alone.
    virtual bool waitUntil(std::unique_lock<std::mutex>& lock, std::condition_variable& condition, double deadline,
                           const std::function<bool()>& ready) const = 0;

    // The process-wide system clock.
    static std::shared_ptr<Clock> system();
};

} // namespace platform::dispatch
