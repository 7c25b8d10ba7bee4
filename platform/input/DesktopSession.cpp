/*
 * Detects a Wayland session from the process environment.
 */
#include "platform/input/DesktopSession.h"

#include <cstdlib>
#include <string_view>

namespace platform::input {

bool DesktopSession::isWayland() {
    const char* display = std::getenv("WAYLAND_DISPLAY");
    // A set but empty variable counts as unset, leaving XDG_SESSION_TYPE to decide.
    if (display && *display) return true;
    const char* type = std::getenv("XDG_SESSION_TYPE");
    return type && std::string_view(type) == "wayland";
}

} // namespace platform::input
