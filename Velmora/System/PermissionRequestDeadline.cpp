/*
 * Lets the prompt's answer, a timer thread and the stop token compete for one gate, whose first
 * decision is returned. The calling thread starts the timer, then the prompt, and waits on the
 * gate. Once decided, it cancels and joins the timer, so no thread outlives the call, while the
 * prompt's completion may keep the gate alive.
 */
#include "Velmora/System/PermissionRequestDeadline.h"

#include "Velmora/System/PermissionDecisionGate.h"

#include <condition_variable>
#include <mutex>
#include <thread>

namespace velmora {

namespace {

// The sleeping side of the deadline; cancelling it wakes it without a
// decision.
struct DeadlineTimer {
    // Guards the flag below, which the caller sets and the timer thread tests.
    std::mutex mutex;
    std::condition_variable wake;
    bool cancelled = false;
};

} // namespace

PermissionRequestDecision PermissionRequestDeadline::resolve(double timeout,
                                                             const std::function<void(Completion)>& start,
                                                             std::shared_ptr<const platform::dispatch::Clock> clock,
                                                             std::stop_token stopToken) {
    // Turned into a fixed point on the clock that gate and timer share: uptime 100 with a timeout
    // of 30 gives 130 for both.
    const double deadline = clock->uptime() + timeout;
    // Shared, because the prompt's answer may arrive after this returns.
    auto gate = std::make_shared<PermissionDecisionGate>(clock, deadline);
    std::stop_callback onCancel(stopToken, [gate] { gate->resolve(PermissionRequestDecision::cancelled); });
    // A stop requested beforehand ends here, before a thread or a prompt is started.
    if (stopToken.stop_requested()) {
        gate->resolve(PermissionRequestDecision::cancelled);
        return PermissionRequestDecision::cancelled;
    }

    auto timer = std::make_shared<DeadlineTimer>();
    std::thread timerThread([gate, timer, clock, deadline] {
        std::unique_lock<std::mutex> lock(timer->mutex);
        const bool cancelled = clock->waitUntil(lock, timer->wake, deadline, [&] { return timer->cancelled; });
        lock.unlock();
        // If an answer has won meanwhile, the gate ignores this time-out.
        if (!cancelled) gate->resolve(PermissionRequestDecision::timedOut);
    });

    try {
        start([gate](bool granted) {
            gate->resolve(granted ? PermissionRequestDecision::granted : PermissionRequestDecision::denied);
        });
    } catch (...) {
        // A prompt that cannot even be shown is a refusal.
        gate->resolve(PermissionRequestDecision::denied);
    }
    if (stopToken.stop_requested()) gate->resolve(PermissionRequestDecision::cancelled);

    const PermissionRequestDecision decision = gate->wait();
    {
        std::lock_guard<std::mutex> guard(timer->mutex);
        // Set under the mutex, so that the timer cannot miss the change between testing the flag
        // and going to sleep.
        timer->cancelled = true;
    }
    timer->wake.notify_all();
    // Destroying a thread that is still joinable would end the program.
    timerThread.join();
    return decision;
}

} // namespace velmora
