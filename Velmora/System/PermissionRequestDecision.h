#pragma once

namespace velmora {

// How one permission request ended.
enum class PermissionRequestDecision {
    granted,
    denied,
    timedOut,
    cancelled,
};

} // namespace velmora
