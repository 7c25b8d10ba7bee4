#pragma once

#include "platform/dispatch/SerialQueue.h"

#include <functional>
#include <memory>

namespace platform::dispatch {

// A repeating timer whose handler runs on a serial queue. Ticks the queue
// could not run in time are merged into one, and the next deadline stays on
// the grid of the first one.
class DispatchTimer {
public:
    DispatchTimer(std::shared_ptr<SerialQueue> queue, double firstDelay, double interval,
                  std::function<void()> handler);
    // Cancels.
    ~DispatchTimer();
    DispatchTimer(const DispatchTimer&) = delete;
    DispatchTimer& operator=(const DispatchTimer&) = delete;

    // Arms the timer: the first tick comes `firstDelay` seconds from now.
    void resume();
    // Stops further ticks and releases the handler; a tick already under way
    // on the queue may still finish. Safe to call from the handler itself.
    void cancel();

private:
    struct State;
    std::shared_ptr<State> state_;
};

} // namespace platform::dispatch
