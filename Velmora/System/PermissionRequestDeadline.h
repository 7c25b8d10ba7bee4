#pragma once

#include "Velmora/System/PermissionRequestDecision.h"
#include "platform/dispatch/Clock.h"

#include <functional>
#include <memory>
#include <stop_token>

namespace velmora {

// Races one system permission prompt against a deadline and the caller's
// cancellation.
struct PermissionRequestDeadline {
    // Called with true when the permission was granted. Safe from any
    // thread; may come late or never.
    using Completion = std::function<void(bool granted)>;

    // Starts the prompt with `start` and blocks until the first of: its
    // answer, `timeout` seconds on `clock`, or a stop request. The timer is
    // cancelled before this returns; a late answer is ignored.
    static PermissionRequestDecision resolve(double timeout, const std::function<void(Completion)>& start,
                                             std::shared_ptr<const platform::dispatch::Clock> clock,
                                             std::stop_token stopToken = {});
};

} // namespace velmora
