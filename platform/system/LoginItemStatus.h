#pragma once

namespace platform::system {

// Where the application stands as an item that starts with the user's
// session.
enum class LoginItemStatus {
    notRegistered,
    enabled,
    // Registered, but the user still has to allow it. Desktop autostart
    // entries need no approval; the value exists for callers that map it.
    requiresApproval,
    // The application's program cannot be found, so no entry can name it.
    notFound,
};

} // namespace platform::system
