/*
 * Keeps the latest outcome and announces each change through its own notification center, under a
 * single name that posting and observing share.
 */
#include "Velmora/System/VelmoraUpdateCheckStatus.h"

namespace velmora {

namespace {

constexpr const char* changed = "changed";

} // namespace

VelmoraUpdateCheckStatus& VelmoraUpdateCheckStatus::shared() {
    // Never deleted, so it remains usable while other static objects are destroyed at exit.
    static VelmoraUpdateCheckStatus* const status = new VelmoraUpdateCheckStatus;
    return *status;
}

void VelmoraUpdateCheckStatus::setOutcome(VelmoraUpdateCheckOutcome outcome) {
    // Stored before the post, so that observers reading outcome() see the new value.
    outcome_ = std::move(outcome);
    observers_.post(changed);
}

VelmoraUpdateCheckStatus::ObserverToken VelmoraUpdateCheckStatus::addObserver(std::function<void()> action) {
    return observers_.addObserver(changed, std::move(action));
}

void VelmoraUpdateCheckStatus::removeObserver(ObserverToken token) {
    observers_.removeObserver(token);
}

} // namespace velmora
