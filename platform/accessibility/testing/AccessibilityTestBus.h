#pragma once

#include "platform/testing/TemporaryDirectory.h"

#include <sys/types.h>

#include <filesystem>
#include <optional>
#include <string>

namespace platform::accessibility::testing {

// The accessibility helper this build made, for the tests that use the
// layer in their own process.
std::filesystem::path accessibilityHelperProgram();

// A private D-Bus session bus on which the desktop's accessibility bus and
// its registry start on demand, as they do in a user's session, so that a
// test finds other programs' text fields through AT-SPI without reaching
// the developer's own session. The daemon and everything it started (in its
// process group) end when the object goes away; should the test process
// die first, the daemon goes with it.
//
// Given a user, the bus is that user's desktop session, as it is on a
// machine the test shares with its users: the daemon, and with it the
// accessibility bus and the registry, run as the user, and root (the test
// watching, a program started with sudo) may join both buses, as the
// accessibility bus lets it on any desktop. The daemon and the services it
// starts put their sockets in the runtime folder the process names then,
// which must be the user's.
class AccessibilityTestBus {
public:
    // Throws std::runtime_error when the daemon does not come up.
    explicit AccessibilityTestBus(std::optional<uid_t> user = std::nullopt);
    ~AccessibilityTestBus();
    AccessibilityTestBus(const AccessibilityTestBus&) = delete;
    AccessibilityTestBus& operator=(const AccessibilityTestBus&) = delete;

    // The value for DBUS_SESSION_BUS_ADDRESS ("unix:path=...").
    const std::string& address() const { return address_; }
    // Switches accessibility on for the session, as the desktop's settings
    // do with the user's consent; programs that follow the switch then
    // offer their trees. Answers whether the bus took the change; the
    // bus's error, where it refused, goes to standard error.
    bool enableAccessibility() const;

private:
    platform::testing::TemporaryDirectory folder_;
    std::string address_;
    pid_t daemon_ = -1;
};

} // namespace platform::accessibility::testing
