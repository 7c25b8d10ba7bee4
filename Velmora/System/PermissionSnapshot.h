#pragma once

#include "platform/system/PrivacyAuthorization.h"

namespace velmora {

// The permission state the interface shows, read without prompting.
struct PermissionSnapshot {
    bool accessibility = false;
    bool inputMonitoring = false;
    platform::system::AuthorizationStatus microphone = platform::system::AuthorizationStatus::notDetermined;

    bool operator==(const PermissionSnapshot&) const = default;
};

} // namespace velmora
