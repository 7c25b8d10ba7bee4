/*
 * Keeps one optional window number under a mutex, so threads other than the one showing the panel
 * can compare against it. Only numbers from 1 up are stored, and a lookup turns away 0 and below
 * before taking the lock.
 */
#include "Velmora/HUD/RecordingHUDInteractionRegistry.h"

namespace velmora {

RecordingHUDInteractionRegistry& RecordingHUDInteractionRegistry::shared() {
    static RecordingHUDInteractionRegistry registry;
    return registry;
}

std::optional<int64_t> RecordingHUDInteractionRegistry::windowNumber() const {
    std::lock_guard guard(lock_);
    return windowNumber_;
}

void RecordingHUDInteractionRegistry::setWindowNumber(std::optional<int64_t> windowNumber) {
    std::lock_guard guard(lock_);
    if (windowNumber && *windowNumber >= 1) {
        windowNumber_ = windowNumber;
    } else {
        windowNumber_.reset();
    }
}

void RecordingHUDInteractionRegistry::withdrawWindowNumber(int64_t windowNumber) {
    std::lock_guard guard(lock_);
    // An empty optional equals no number, so withdrawing twice is harmless.
    if (windowNumber_ == windowNumber) windowNumber_.reset();
}

bool RecordingHUDInteractionRegistry::isRecordingHUD(int64_t windowNumber) const {
    if (windowNumber <= 0) return false;
    std::lock_guard guard(lock_);
    return windowNumber_ == windowNumber;
}

} // namespace velmora
