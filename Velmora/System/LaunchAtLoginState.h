#pragma once

namespace velmora {

// The login item as the settings switch shows it.
struct LaunchAtLoginState {
    // Registered, or waiting for the user's approval.
    bool isSelected = false;
    bool requiresApproval = false;
    bool isAvailable = false;

    bool operator==(const LaunchAtLoginState&) const = default;
};

} // namespace velmora
