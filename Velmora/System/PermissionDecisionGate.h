#pragma once

#include "Velmora/System/PermissionRequestDecision.h"
#include "platform/dispatch/Clock.h"

#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>

namespace velmora {

// Decides one permission request exactly once. The system's answer, the
// deadline and a cancellation may all arrive, from any thread and in any
// order; the first one wins and the rest are ignored. Used only by the
// request deadline.
class PermissionDecisionGate {
public:
    // `deadline` is an uptime of `clock`.
    PermissionDecisionGate(std::shared_ptr<const platform::dispatch::Clock> clock, double deadline);

    // Offers a decision and answers the one that holds. An answer
    // (granted or denied) that arrives at or after the deadline counts as
    // no answer: it becomes timedOut.
    PermissionRequestDecision resolve(PermissionRequestDecision decision);
    // Blocks until a decision holds.
    PermissionRequestDecision wait();

private:
    std::mutex lock_;
    std::condition_variable decided_;
    std::shared_ptr<const platform::dispatch::Clock> clock_;
    double deadline_;
    std::optional<PermissionRequestDecision> decision_;
};

} // namespace velmora
