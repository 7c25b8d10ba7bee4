/*
 * Offers an accessibility service on a D-Bus session bus for tests to drive, answering from a
 * thread of its own. The constructor connects, registers the objects and takes the name in the
 * caller's thread, then hands the connection to the worker, which handles calls until the
 * destructor stops it. The callbacks get the object itself as `userdata`; the switch and the
 * silence are atomics, since the test's thread and the worker both use them.
 */
#include "platform/system/testing/AccessibilityServiceStandIn.h"

#include <systemd/sd-bus.h>

#include <chrono>
#include <cstring>
#include <stdexcept>

namespace platform::system::testing {

// The bus's calls into the service, which reach its private state.
struct AccessibilityServiceStandIn::Calls {
    static int getEnabled(sd_bus*, const char*, const char*, const char*, sd_bus_message* reply, void* userdata,
                          sd_bus_error*) {
        // sd-bus takes a "b" from the variable arguments as an int, hence the load and the cast;
        // the same holds for reading one below.
        return sd_bus_message_append(
            reply, "b", static_cast<int>(static_cast<AccessibilityServiceStandIn*>(userdata)->enabled_.load()));
    }

    static int setEnabled(sd_bus*, const char*, const char*, const char*, sd_bus_message* value, void* userdata,
                          sd_bus_error*) {
        int enabled = 0;
        const int result = sd_bus_message_read(value, "b", &enabled);
        if (result < 0) return result;
        static_cast<AccessibilityServiceStandIn*>(userdata)->enabled_ = enabled != 0;
        return 1;
    }

    static int getAddress(sd_bus_message* call, void* userdata, sd_bus_error* error) {
        const auto& address = static_cast<AccessibilityServiceStandIn*>(userdata)->accessibilityBusAddress_;
        if (address.empty()) {
            return sd_bus_error_set(error, "org.freedesktop.DBus.Error.Failed", "no accessibility bus here");
        }
        return sd_bus_reply_method_return(call, "s", address.c_str());
    }

    // Runs before the interfaces below answer: while the switch is silent,
    // a question about it is taken and never answered.
    static int beforeAnswering(sd_bus_message* message, void* userdata, sd_bus_error*) {
        // Returning 0 passes the message on to the interfaces; returning 1 counts it as handled,
        // so no reply goes out.
        if (static_cast<AccessibilityServiceStandIn*>(userdata)->silence_ != Silence::aboutItsSwitch) return 0;
        if (!sd_bus_message_is_method_call(message, "org.freedesktop.DBus.Properties", nullptr)) return 0;
        const char* interface = nullptr;
        const bool aboutTheSwitch = sd_bus_message_read(message, "s", &interface) >= 0 && interface &&
                                    std::strcmp(interface, "org.a11y.Status") == 0;
        // The interface name, first argument of the property calls, has been read by now; without
        // the rewind the property handling would start after it.
        sd_bus_message_rewind(message, 1);
        return aboutTheSwitch ? 1 : 0;
    }

    static constexpr sd_bus_vtable statusInterface[] = {
        SD_BUS_VTABLE_START(0),
        SD_BUS_WRITABLE_PROPERTY("IsEnabled", "b", getEnabled, setEnabled, 0, 0),
        SD_BUS_VTABLE_END,
    };
    static constexpr sd_bus_vtable busInterface[] = {
        SD_BUS_VTABLE_START(0),
        SD_BUS_METHOD("GetAddress", "", "s", getAddress, 0),
        SD_BUS_VTABLE_END,
    };
};

AccessibilityServiceStandIn::AccessibilityServiceStandIn(const std::string& busAddress, bool enabled, Silence silence,
                                                         std::string accessibilityBusAddress)
    : enabled_(enabled), silence_(silence), accessibilityBusAddress_(std::move(accessibilityBusAddress)) {
    if (sd_bus_new(&bus_) < 0) throw std::runtime_error("cannot make a bus connection");
    if (sd_bus_set_address(bus_, busAddress.c_str()) < 0 || sd_bus_set_bus_client(bus_, 1) < 0 ||
        sd_bus_start(bus_) < 0) {
        // A constructor that throws gets no destructor call, so the connection is released here.
        sd_bus_flush_close_unref(bus_);
        throw std::runtime_error("cannot reach the test bus");
    }
    constexpr const char* path = "/org/a11y/bus";
    // The name comes last, so whoever sees it finds the objects in place. Its flags of 0 neither
    // queue nor replace: a name already owned makes the call fail.
    if (sd_bus_add_object(bus_, nullptr, path, Calls::beforeAnswering, this) < 0 ||
        sd_bus_add_object_vtable(bus_, nullptr, path, "org.a11y.Status", Calls::statusInterface, this) < 0 ||
        sd_bus_add_object_vtable(bus_, nullptr, path, "org.a11y.Bus", Calls::busInterface, this) < 0 ||
        sd_bus_request_name(bus_, "org.a11y.Bus", 0) < 0) {
        sd_bus_flush_close_unref(bus_);
        throw std::runtime_error("cannot offer the accessibility service");
    }
    // The bus is this thread's alone from here on.
    thread_ = std::thread([this] {
        using namespace std::chrono_literals;
        while (!stop_) {
            if (silence_ == Silence::altogether) {
                std::this_thread::sleep_for(20ms);
                continue;
            }
            const int result = sd_bus_process(bus_, nullptr);
            if (result < 0) break;
            // Waits only once nothing is left to process, and at most 20 ms (the value is in
            // microseconds), so that a stop or a new silence is soon noticed.
            if (result == 0) sd_bus_wait(bus_, 20000);
        }
    });
}

AccessibilityServiceStandIn::~AccessibilityServiceStandIn() {
    stop_ = true;
    // The worker uses the connection until it ends, so the join must precede the close.
    thread_.join();
    sd_bus_flush_close_unref(bus_);
}

} // namespace platform::system::testing
