#pragma once

#include "platform/system/LoginItemStatus.h"

namespace velmora {

using LaunchAtLoginServiceStatus = platform::system::LoginItemStatus;

// The system's login-item service for the application, behind an interface
// so that the controller's rules can be tested on a scripted service.
// (`register` is a reserved word, hence the longer names.)
class LaunchAtLoginServicing {
public:
    virtual ~LaunchAtLoginServicing() = default;

    virtual LaunchAtLoginServiceStatus status() const = 0;
    virtual void registerService() = 0;
    virtual void unregisterService() = 0;
    // A registration an earlier installation of the application left that
    // starts another program is made to start this one; anything the user
    // made or changed is left alone. Never throws.
    virtual void adoptRegistrationOfAnotherInstallation() {}
};

} // namespace velmora
