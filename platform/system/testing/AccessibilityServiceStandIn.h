#pragma once

#include <atomic>
#include <string>
#include <thread>

struct sd_bus;

namespace platform::system::testing {

// The session bus's accessibility service (org.a11y.Bus) as a test scripts
// it, on the session bus at `busAddress` ("unix:path=..."): its switch
// (org.a11y.Status's IsEnabled), which it reads and sets as the desktop's
// does, and the address of the accessibility bus where it is given one.
// Silent, it holds the name and answers nothing at all, as a bus launcher
// that hangs does, or nothing about its switch alone. What comes meanwhile
// waits, and is answered once it speaks again. Gives the name up when it
// goes.
class AccessibilityServiceStandIn {
public:
    enum class Silence { none, aboutItsSwitch, altogether };

    // Throws std::runtime_error when the bus cannot be reached or the name
    // is taken.
    AccessibilityServiceStandIn(const std::string& busAddress, bool enabled, Silence silence = Silence::none,
                                std::string accessibilityBusAddress = {});
    ~AccessibilityServiceStandIn();
    AccessibilityServiceStandIn(const AccessibilityServiceStandIn&) = delete;
    AccessibilityServiceStandIn& operator=(const AccessibilityServiceStandIn&) = delete;

    bool enabled() const { return enabled_; }
    void setEnabled(bool enabled) { enabled_ = enabled; }
    void setSilence(Silence silence) { silence_ = silence; }

    struct Calls;

private:
    sd_bus* bus_ = nullptr;
    std::atomic<bool> enabled_;
    std::atomic<Silence> silence_;
    std::string accessibilityBusAddress_;
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

} // namespace platform::system::testing
