#pragma once

#include <chrono>
#include <optional>

namespace platform::system {

struct AccessibilityBusConstants {
    // How long one question to the bus service may take: it answers well
    // within this, its start on demand included, and one that has not
    // answered by then is stuck (a launcher that hangs) rather than slow.
    static constexpr std::chrono::milliseconds callLimit{3000};
};

// The desktop's accessibility bus (AT-SPI), reached through the session
// D-Bus. Reading text around the cursor and setting selected text of other
// applications works only while it runs with accessibility enabled, which
// is what the application treats as being trusted for accessibility. Each
// call opens a connection of its own and waits for the service at most
// `AccessibilityBusConstants::callLimit`, so callers that must not wait
// at all (a program's main thread) ask on a thread of their own.
struct AccessibilityBus {
    // Whether accessibility is enabled on the session's bus service; none
    // when the session bus or the service cannot be reached.
    static std::optional<bool> isEnabled();
    // Switches accessibility on or off for the whole session (only with the
    // user's consent). Answers whether the service took the change.
    static bool setEnabled(bool enabled);
    // Enabled and reachable: never prompts.
    static bool isProcessTrusted() { return isEnabled().value_or(false); }
};

} // namespace platform::system
