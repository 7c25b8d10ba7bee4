#pragma once

#include "platform/dispatch/Clock.h"
#include "platform/dispatch/SerialQueue.h"

#include <functional>
#include <memory>
#include <vector>

namespace platform::dispatch {

// Counts outstanding work: `enter()` per piece started, `leave()` per piece
// done. Waiters and notifications learn when the count is back at zero.
class DispatchGroup {
public:
    explicit DispatchGroup(std::shared_ptr<Clock> clock = Clock::system());

    void enter();
    void leave();

    // Waits until the count is zero or the clock reaches `deadline` (uptime
    // seconds); answers whether the count reached zero.
    bool waitUntil(double deadline);
    // Runs `job` on `queue` once the count is zero (at once when it is).
    void notify(std::shared_ptr<SerialQueue> queue, std::function<void()> job);

private:
    std::shared_ptr<Clock> clock_;
    std::mutex mutex_;
    std::condition_variable empty_;
    int64_t count_ = 0;
    std::vector<std::pair<std::shared_ptr<SerialQueue>, std::function<void()>>> notifications_;
};

} // namespace platform::dispatch
