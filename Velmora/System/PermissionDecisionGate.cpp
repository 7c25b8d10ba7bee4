/*
 * Stores the first decision under a mutex and wakes the waiters; later offers change nothing and
 * get the stored decision back. The wait has no time limit, so some caller must resolve.
 */
#include "Velmora/System/PermissionDecisionGate.h"

namespace velmora {

PermissionDecisionGate::PermissionDecisionGate(std::shared_ptr<const platform::dispatch::Clock> clock, double deadline)
    : clock_(std::move(clock)), deadline_(deadline) {}

PermissionRequestDecision PermissionDecisionGate::resolve(PermissionRequestDecision decision) {
    // Cancellation passes unchanged even when late. With a deadline of 130, granted at 129.9
    // stands, at 130 it becomes timedOut.
    if ((decision == PermissionRequestDecision::granted || decision == PermissionRequestDecision::denied) &&
        clock_->uptime() >= deadline_) {
        decision = PermissionRequestDecision::timedOut;
    }
    {
        std::lock_guard<std::mutex> guard(lock_);
        if (decision_) return *decision_;
        decision_ = decision;
    }
    decided_.notify_all();
    return decision;
}

PermissionRequestDecision PermissionDecisionGate::wait() {
    std::unique_lock<std::mutex> guard(lock_);
    decided_.wait(guard, [this] { return decision_.has_value(); });
    return *decision_;
}

} // namespace velmora
