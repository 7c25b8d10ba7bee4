#pragma once

#include "Velmora/System/VelmoraUpdateCheckOutcome.h"
#include "platform/foundation/NotificationCenter.h"

#include <functional>
#include <optional>

namespace velmora {

// The outcome of the latest update check the user asked for, for the
// windows that show it: the update controller writes it, the dashboard's
// update line reads it. Nothing until the first check; used on the main
// thread.
class VelmoraUpdateCheckStatus {
public:
    using ObserverToken = platform::foundation::NotificationCenter::ObserverToken;

    // The one the application's update controller writes.
    static VelmoraUpdateCheckStatus& shared();

    const std::optional<VelmoraUpdateCheckOutcome>& outcome() const { return outcome_; }
    // Tells every observer, also when the outcome is the same again (a new
    // check that found the same).
    void setOutcome(VelmoraUpdateCheckOutcome outcome);

    ObserverToken addObserver(std::function<void()> action);
    void removeObserver(ObserverToken token);

private:
    std::optional<VelmoraUpdateCheckOutcome> outcome_;
    platform::foundation::NotificationCenter observers_;
};

} // namespace velmora
