#pragma once

#include "Velmora/HotKeys/BoundedHotKeyRetryState.h"
#include "Velmora/HotKeys/HotKeySlot.h"

#include <cstdint>
#include <optional>
#include <set>

namespace velmora {

// A re-registration of the shortcut drivers that is owed because it could
// not happen when it was asked for (a dictation was running, or an attempt
// failed), with the slots whose driver must be rebuilt regardless.
struct DeferredHotKeyReconciliationState {
    bool isPending = false;
    std::set<HotKeySlot> forcedReinstallations;
    BoundedHotKeyRetryState retryState;

    // Owes a re-registration that rebuilds at least `slots`.
    void defer(const std::set<HotKeySlot>& slots = {});
    // Starts an attempt when one is owed: hands over the forced slots and
    // clears both fields; nothing when none is owed.
    std::optional<std::set<HotKeySlot>> beginAttempt();
    // The attempt that took `slots` failed: owes it again and answers the
    // delay of the retry to schedule, or nothing when one is scheduled
    // already.
    std::optional<int64_t> attemptFailed(const std::set<HotKeySlot>& slots, bool retryAlreadyScheduled);
    // A registration succeeded: nothing is owed and the back-off starts
    // over. The caller cancels any scheduled retry.
    void attemptSucceeded();

    bool operator==(const DeferredHotKeyReconciliationState&) const = default;
};

} // namespace velmora
