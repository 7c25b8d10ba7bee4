#pragma once

#include "Velmora/App/MainThreadExecutor.h"

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <mutex>

namespace velmora::testing {

// A main thread that a test turns by hand: posted tasks wait until the test
// runs them on its own thread, so every step of the controller can be
// observed between two tasks.
class ManualMainThreadExecutor final : public MainThreadExecutor {
public:
    void post(std::function<void()> task) override;

    // Runs the tasks posted so far and those they post, until none is left;
    // answers how many ran.
    std::size_t runPending();
    // Runs at most one task; false when none was waiting.
    bool runOne();
    std::size_t pendingCount() const;
    // Runs tasks, waiting for those other threads post, until `condition`
    // holds (checked between tasks); false when it did not within `limit`.
    bool runUntil(const std::function<bool()>& condition, std::chrono::milliseconds limit = std::chrono::seconds(10));
    // Blocks (in real time, at most `limit`) until a task is waiting, for
    // tasks posted by other threads.
    bool waitForTask(std::chrono::milliseconds limit = std::chrono::seconds(10)) const;
    // Drops the tasks no one ran, and from now on every task posted. A task
    // may hold what holds this executor (a controller's poster does), so a
    // test that ends with tasks waiting, or with threads still posting,
    // would otherwise keep them all alive in a cycle.
    void close();

private:
    mutable std::mutex mutex_;
    mutable std::condition_variable posted_;
    std::deque<std::function<void()>> tasks_;
    bool closed_ = false;
};

} // namespace velmora::testing
