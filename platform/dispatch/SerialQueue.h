#pragma once

#include "platform/dispatch/Clock.h"

#include <functional>
#include <memory>
#include <string>

namespace platform::dispatch {

// Runs jobs one at a time, in order, on a thread of its own. Jobs given a
// deadline run once the queue's clock reaches it; a due timed job runs before
// jobs that were queued without one.
class SerialQueue {
public:
    explicit SerialQueue(std::string label, std::shared_ptr<Clock> clock = Clock::system());
    // Runs the jobs already queued and drops timed jobs that are not yet due.
    // Safe to call from one of the queue's own jobs: the thread then ends on
    // its own after that job.
    ~SerialQueue();
    SerialQueue(const SerialQueue&) = delete;
    SerialQueue& operator=(const SerialQueue&) = delete;

    void async(std::function<void()> job);
    // Runs `job` once `clock().uptime()` has reached `deadline`.
    void asyncAfter(double deadline, std::function<void()> job);
    // Runs `job` on the queue and waits for it; must not be called from the
    // queue itself.
    void sync(const std::function<void()>& job);

    bool isCurrent() const;
    const std::string& label() const { return label_; }
    const std::shared_ptr<Clock>& clock() const { return clock_; }

private:
    struct State;
    std::string label_;
    std::shared_ptr<Clock> clock_;
    std::shared_ptr<State> state_;
};

} // namespace platform::dispatch
