/*
 * Gathers the slots to rebuild until an attempt takes them, and merges them back with newer ones
 * if that attempt fails.
 */
#include "Velmora/HotKeys/DeferredHotKeyReconciliationState.h"

namespace velmora {

void DeferredHotKeyReconciliationState::defer(const std::set<HotKeySlot>& slots) {
    isPending = true;
    forcedReinstallations.insert(slots.begin(), slots.end());
}

std::optional<std::set<HotKeySlot>> DeferredHotKeyReconciliationState::beginAttempt() {
    if (!isPending) return std::nullopt;
    std::set<HotKeySlot> slots = std::move(forcedReinstallations);
    // A moved-from set is valid but not guaranteed to be empty.
    forcedReinstallations.clear();
    isPending = false;
    return slots;
}

std::optional<int64_t> DeferredHotKeyReconciliationState::attemptFailed(const std::set<HotKeySlot>& slots,
                                                                        bool retryAlreadyScheduled) {
    defer(slots);
    // The back-off advances only when a new retry is to be scheduled; a failure while one is
    // waiting uses up no step.
    if (retryAlreadyScheduled) return std::nullopt;
    return retryState.nextDelayMilliseconds();
}

void DeferredHotKeyReconciliationState::attemptSucceeded() {
    *this = DeferredHotKeyReconciliationState{};
}

} // namespace velmora
