#pragma once

#include "platform/testing/TemporaryDirectory.h"

#include <chrono>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

struct sd_bus;

namespace platform::foundation {
class Subprocess;
}

namespace platform::input::testing {

// The desktop portal of a test's session bus, as a Wayland desktop runs
// it: the real xdg-desktop-portal frontend, its permission store, and a
// scripted backend of the tests' own that the frontend finds through a
// portal file in a folder of the test's own (the desktop it names is
// "VelmoraTest"). The backend binds what it is asked to bind, lends its
// keyboard without asking anyone, holds the settings it is given, and is
// commanded through the methods below. Everything runs on the bus that DBUS_SESSION_BUS_ADDRESS names when
// the object is made, and ends with the object.
class PortalTestDesktop {
public:
    // One of the desktop's settings, its value written "b:true", "u:1" or
    // "s:text".
    struct Setting {
        std::string nameSpace;
        std::string key;
        std::string value;
    };
    struct Options {
        // The backend interfaces the portal file announces.
        bool offersGlobalShortcuts = true;
        bool offersRemoteDesktop = true;
        bool offersSettings = false;
        // The settings the desktop holds from the start.
        std::vector<Setting> settings;
        // Shortcuts the desktop leaves without a key, and shortcuts it binds
        // to another key (described as given) than the preferred one.
        std::vector<std::string> unboundShortcuts;
        std::map<std::string, std::string> reboundShortcuts;
        // The user declines the remote keyboard.
        bool refusesKeyboard = false;
        // The X display the remote keyboard types into (the one a test's
        // compositor reads its keyboard from); none when empty.
        std::string xDisplay;
        // Where the permission store keeps its tables; a folder of the
        // desktop's own when empty.
        std::filesystem::path dataHome;
    };
    // One shortcut as the frontend passed its binding on.
    struct Binding {
        std::string identifier;
        std::string description;
        std::string preferredTrigger;
        std::string triggerDescription;
        bool operator==(const Binding&) const = default;
    };
    struct KeyEvent {
        int keysym = 0;
        bool pressed = false;
        bool operator==(const KeyEvent&) const = default;
    };

    // Throws std::runtime_error when a part does not come up.
    explicit PortalTestDesktop(Options options);
    PortalTestDesktop() : PortalTestDesktop(Options{}) {}
    ~PortalTestDesktop();
    PortalTestDesktop(const PortalTestDesktop&) = delete;
    PortalTestDesktop& operator=(const PortalTestDesktop&) = delete;

    // The desktop reports the shortcut `identifier` pressed or released;
    // false when no session has bound it.
    bool activate(const std::string& identifier);
    bool deactivate(const std::string& identifier);
    // Every binding the backend was asked for, in order.
    std::vector<Binding> bindings();
    // Every key event of the remote keyboard, in order.
    std::vector<KeyEvent> keyEvents();
    // The restore token each keyboard request of a program brought to the
    // frontend (empty for none).
    std::vector<std::string> offeredRestoreTokens();
    // How often a desktop would have asked its user for the keyboard.
    unsigned keyboardQuestions();
    // The user changes a setting: the desktop holds the new value and says
    // so; false when the backend did not take it.
    bool changeSetting(const Setting& setting);
    // Waits until a session has bound `identifier`.
    bool waitForBinding(const std::string& identifier, std::chrono::milliseconds limit);

private:
    platform::testing::TemporaryDirectory folder_;
    sd_bus* bus_ = nullptr;
    std::unique_ptr<foundation::Subprocess> permissionStore_;
    std::unique_ptr<foundation::Subprocess> backend_;
    std::unique_ptr<foundation::Subprocess> frontend_;
};

} // namespace platform::input::testing
