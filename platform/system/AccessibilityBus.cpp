#include "platform/system/AccessibilityBus.h"

#include <systemd/sd-bus.h>

#include <cstdint>

namespace platform::system {

namespace {

constexpr const char* serviceName = "org.a11y.Bus";
constexpr const char* objectPath = "/org/a11y/bus";
constexpr const char* statusInterface = "org.a11y.Status";
constexpr const char* enabledProperty = "IsEnabled";

// The session bus named by DBUS_SESSION_BUS_ADDRESS (else the user's
// runtime folder), its calls bounded, closed when it goes away.
class SessionBus {
public:
    SessionBus() {
        if (sd_bus_open_user(&bus_) < 0) {
            bus_ = nullptr;
            return;
        }
        const auto limit = std::chrono::duration_cast<std::chrono::microseconds>(AccessibilityBusConstants::callLimit);
        sd_bus_set_method_call_timeout(bus_, static_cast<uint64_t>(limit.count()));
    }
    ~SessionBus() {
        if (bus_) sd_bus_flush_close_unref(bus_);
    }
    SessionBus(const SessionBus&) = delete;
    SessionBus& operator=(const SessionBus&) = delete;

    sd_bus* get() const { return bus_; }

private:
    sd_bus* bus_ = nullptr;
};

} // namespace

std::optional<bool> AccessibilityBus::isEnabled() {
    SessionBus bus;
    if (!bus.get()) return std::nullopt;
    sd_bus_error error = SD_BUS_ERROR_NULL;
    int value = 0;
    const int result = sd_bus_get_property_trivial(bus.get(), serviceName, objectPath, statusInterface, enabledProperty,
                                                   &error, 'b', &value);
    sd_bus_error_free(&error);
    if (result < 0) return std::nullopt;
    return value != 0;
}

bool AccessibilityBus::setEnabled(bool enabled) {
    SessionBus bus;
    if (!bus.get()) return false;
    sd_bus_error error = SD_BUS_ERROR_NULL;
    const int result = sd_bus_set_property(bus.get(), serviceName, objectPath, statusInterface, enabledProperty, &error,
                                           "b", static_cast<int>(enabled));
    sd_bus_error_free(&error);
    return result >= 0;
}

} // namespace platform::system
