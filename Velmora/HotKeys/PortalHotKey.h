#pragma once

#include "Velmora/HotKeys/GlobalHotKeyEdge.h"
#include "Velmora/HotKeys/GlobalHotKeyTrigger.h"
#include "Velmora/HotKeys/HotKeyBehavior.h"
#include "Velmora/HotKeys/HotKeyDesktopBinding.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

namespace platform::input {
class PortalGlobalShortcut;
}

namespace velmora {

class GlobalHotKeyEventProcessor;

// One system-wide shortcut of a Wayland session, bound through the
// desktop's shortcut portal: the trigger is offered as the preferred key,
// the desktop decides what it binds, and its activation and deactivation
// are the press and release of a chord for the shortcut's event processor,
// so push-to-talk records from press to release. A single modifier has no
// form the portal takes. Used from one thread (the controller's); the edge
// handler runs on the processor's queue.
class PortalHotKey {
public:
    using EdgeHandler = std::function<void(const GlobalHotKeyEdge&)>;
    using BindingHandler = std::function<void(const HotKeyDesktopBinding&)>;

    // The shortcut names the desktop lists it under.
    static constexpr const char* toggleIdentifier = "toggle";
    static constexpr const char* pushToTalkIdentifier = "push-to-talk";

    // The trigger in the portal's notation ("CTRL+ALT+space"); nothing for
    // a single modifier.
    static std::optional<std::string> portalTrigger(GlobalHotKeyTrigger trigger);

    // Asks the desktop to bind the shortcut, shown to the user as
    // `description`. Throws GlobalHotKeyError: modifierShortcutUnsupported
    // for a single modifier, eventHandlerInstallation without a session bus.
    PortalHotKey(GlobalHotKeyTrigger trigger, HotKeyBehavior behavior, const std::string& description,
                 EdgeHandler onEvent);
    // Invalidates.
    ~PortalHotKey();
    PortalHotKey(const PortalHotKey&) = delete;
    PortalHotKey& operator=(const PortalHotKey&) = delete;

    // `onBinding` receives the desktop's answer (at once when it is already
    // known) and every later change, on the portal's thread.
    void observeBinding(BindingHandler onBinding);
    // Releases a held push-to-talk gesture and closes the shortcut's
    // session; no edge is reported after it returns. Safe to call more than
    // once.
    void invalidate();

    GlobalHotKeyTrigger trigger() const { return trigger_; }

private:
    struct BindingState {
        std::mutex lock;
        std::optional<HotKeyDesktopBinding> latest;
        BindingHandler observer;
    };

    const GlobalHotKeyTrigger trigger_;
    std::shared_ptr<GlobalHotKeyEventProcessor> processor_;
    std::shared_ptr<BindingState> binding_;
    std::unique_ptr<platform::input::PortalGlobalShortcut> shortcut_;
    bool isInvalidated_ = false;
};

} // namespace velmora
