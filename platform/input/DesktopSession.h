#pragma once

namespace platform::input {

// The kind of graphical session this process runs in.
struct DesktopSession {
    // A Wayland session: WAYLAND_DISPLAY is set, or XDG_SESSION_TYPE says
    // "wayland". X11 programs there (through XWayland) see only the keys
    // typed into other X11 programs, so shortcuts and typed keys go through
    // the desktop's portals instead.
    static bool isWayland();
};

} // namespace platform::input
