/*
 * Repeats a handler by queueing one delayed tick at a time: each tick runs the handler, works out
 * the next deadline and schedules its successor. The state is shared between the timer object and
 * the queued tick, so a tick left over after the timer is destroyed still finds valid state, sees
 * the cancelled flag and ends the chain.
 */
#include "platform/dispatch/DispatchTimer.h"

#include <cmath>
#include <mutex>

namespace platform::dispatch {

struct DispatchTimer::State : std::enable_shared_from_this<State> {
    std::weak_ptr<SerialQueue> queue;
    std::shared_ptr<Clock> clock;
    double firstDelay = 0;
    double interval = 0;
    std::mutex mutex;
    std::function<void()> handler;
    bool resumed = false;
    bool cancelled = false;

    void schedule(double deadline) {
        // The queue is held weakly; once it is gone, the chain of ticks ends here.
        auto target = queue.lock();
        if (!target) return;
        target->asyncAfter(deadline, [self = shared_from_this(), deadline] { self->tick(deadline); });
    }

    void tick(double deadline) {
        std::function<void()> current;
        {
            std::lock_guard guard(mutex);
            if (cancelled) return;
            // A copy lets the handler run without the lock, so it may call cancel(), which takes
            // the same mutex and empties the stored handler.
            current = handler;
        }
        current();
        double now = clock->uptime();
        double next = deadline + interval;
        // With deadline 10, interval 2 and now 15, 12 has passed, so next is 10 + (2 + 1) * 2 =
        // 16.
        if (next <= now) next = deadline + (std::floor((now - deadline) / interval) + 1) * interval;
        {
            std::lock_guard guard(mutex);
            if (cancelled) return;
        }
        schedule(next);
    }
};

DispatchTimer::DispatchTimer(std::shared_ptr<SerialQueue> queue, double firstDelay, double interval,
                             std::function<void()> handler)
    : state_(std::make_shared<State>()) {
    state_->clock = queue->clock();
    state_->queue = queue;
    state_->firstDelay = firstDelay;
    state_->interval = interval;
    state_->handler = std::move(handler);
}

DispatchTimer::~DispatchTimer() {
    cancel();
}

void DispatchTimer::resume() {
    {
        std::lock_guard guard(state_->mutex);
        if (state_->resumed || state_->cancelled) return;
        state_->resumed = true;
    }
    state_->schedule(state_->clock->uptime() + state_->firstDelay);
}

void DispatchTimer::cancel() {
    std::function<void()> released;
    std::lock_guard guard(state_->mutex);
    state_->cancelled = true;
    // Drop what the handler holds; it is destroyed once the lock is gone.
    released.swap(state_->handler);
}

} // namespace platform::dispatch
