#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace platform::input {

class PortalBus;

// What the desktop made of a shortcut it was asked to bind.
struct PortalShortcutBinding {
    enum class State {
        // The desktop bound a key to it; `triggerDescription` says which,
        // in the desktop's own words.
        bound,
        // The desktop took the shortcut but bound no key to it (the user
        // may assign one in the desktop's settings).
        unbound,
        // The user declined the shortcut.
        refused,
        // The portal failed, or went away; `detail` says how.
        failed,
    };
    State state = State::failed;
    std::string triggerDescription;
    std::string detail;

    bool operator==(const PortalShortcutBinding&) const = default;
};

// One system-wide shortcut bound through the desktop's global shortcuts
// portal, as a Wayland desktop offers them: the desktop owns the key and
// reports when the shortcut is activated (pressed) and deactivated
// (released). The shortcut has a session of its own, closed when the
// object goes away.
class PortalGlobalShortcut {
public:
    static constexpr const char* interfaceName = "org.freedesktop.portal.GlobalShortcuts";

    // Run on the shortcut's own thread.
    using EdgeHandler = std::function<void(bool activated)>;
    using BindingHandler = std::function<void(const PortalShortcutBinding&)>;

    // Whether the session's portal offers global shortcuts, asked within
    // `limit` (the portal may start on demand).
    static bool isOffered(std::chrono::milliseconds limit = std::chrono::seconds(5));
    // The trigger in the portal's notation ("CTRL+ALT+space") for an X key
    // name pressed with KeyModifier bits.
    static std::string trigger(unsigned modifiers, const std::string& keyName);

    // Asks the desktop to bind the shortcut `identifier`, described to the
    // user as `description`, offering `preferredTrigger`. Returns at once:
    // the desktop's answer, and every later change of the binding, go to
    // `onBinding`. Throws InputError noDisplay without a session bus.
    PortalGlobalShortcut(std::string identifier, std::string description, std::string preferredTrigger,
                         EdgeHandler onEdge, BindingHandler onBinding);
    // Closes the session; no handler runs after it returns.
    ~PortalGlobalShortcut();
    PortalGlobalShortcut(const PortalGlobalShortcut&) = delete;
    PortalGlobalShortcut& operator=(const PortalGlobalShortcut&) = delete;

private:
    struct Session;

    std::unique_ptr<PortalBus> bus_;
    std::shared_ptr<Session> session_;
};

} // namespace platform::input
