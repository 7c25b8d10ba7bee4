#pragma once

#include "Velmora/System/LaunchAtLoginControllerError.h"
#include "Velmora/System/LaunchAtLoginServicing.h"
#include "Velmora/System/LaunchAtLoginState.h"

#include <memory>

namespace velmora {

// Registers and unregisters the application as a login item and reports
// the state reached. A failure is reported only when the system does not
// show the state asked for: an error of the service while the status
// already matches (an item the user removed meanwhile) is no failure.
class LaunchAtLoginController {
public:
    explicit LaunchAtLoginController(std::shared_ptr<LaunchAtLoginServicing> service);

    // The controller over the desktop's autostart entry for this program,
    // created on first use.
    static LaunchAtLoginController& shared();

    // Throws LaunchAtLoginControllerError, or the service's own error when
    // its call failed and the status does not match afterwards.
    LaunchAtLoginState setEnabled(bool enabled);

    // Called once by a launch that runs on the history: a registration of
    // an earlier installation that starts another program now starts this
    // one (LaunchAtLoginServicing::adoptRegistrationOfAnotherInstallation).
    void adoptRegistrationOfAnotherInstallation();

    // The state a status stands for; throws serviceUnavailable for not found.
    static LaunchAtLoginState state(LaunchAtLoginServiceStatus status);

    const std::shared_ptr<LaunchAtLoginServicing>& service() const { return service_; }

private:
    std::shared_ptr<LaunchAtLoginServicing> service_;
};

} // namespace velmora
