#pragma once

#include "platform/testing/TemporaryDirectory.h"

#include <sys/types.h>

#include <string>

namespace platform::testing {

// A private D-Bus session bus for one test: its own daemon, socket and
// configuration, with no services that start on demand, so a test never
// reaches the developer's own session bus or wakes a desktop service.
// Stopped when the object goes away, and killed with the test process
// should that die first.
class DBusTestBus {
public:
    // Throws std::runtime_error when the daemon does not come up.
    DBusTestBus();
    ~DBusTestBus();
    DBusTestBus(const DBusTestBus&) = delete;
    DBusTestBus& operator=(const DBusTestBus&) = delete;

    // The value for DBUS_SESSION_BUS_ADDRESS ("unix:path=...").
    const std::string& address() const { return address_; }

private:
    TemporaryDirectory folder_;
    std::string address_;
    pid_t daemon_ = -1;
};

} // namespace platform::testing
