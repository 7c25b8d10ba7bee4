#pragma once

#include "Velmora/HotKeys/GlobalHotKeyTrigger.h"
#include "Velmora/HotKeys/HotKeyDesktopBinding.h"

#include <functional>

namespace velmora {

// One installed shortcut as the controller holds it: the trigger it was
// installed with (possibly a fallback of the preferred one) and the means
// to remove it. The desktop's driver and a test's stand-in both fit.
class HotKeyDriver {
public:
    virtual ~HotKeyDriver() = default;
    virtual GlobalHotKeyTrigger trigger() const = 0;
    // Removes the shortcut; no edge is delivered afterwards.
    virtual void invalidate() = 0;
    // For a shortcut the desktop binds itself (a Wayland session's portal):
    // `onBinding` receives what the desktop bound, from any thread, once it
    // is known and on every change. A driver that grabs its own key never
    // calls it.
    virtual void observeDesktopBinding(std::function<void(const HotKeyDesktopBinding&)> onBinding) { (void)onBinding; }
    // For a shortcut of one modifier key that the driver watches itself:
    // `onChange` learns, from any thread, whether that key also switches
    // the keyboard layout, once it is known and on every change. Other
    // drivers never call it.
    virtual void observeLayoutSwitchCollision(std::function<void(bool collides)> onChange) { (void)onChange; }
    // For a shortcut of one modifier key that the driver watches itself:
    // `onChange` learns, from any thread, whether another program grabbed
    // that key (its presses then go there and the shortcut does nothing),
    // once it is known and on every change. Other drivers never call it.
    virtual void observeKeyGrabbedElsewhere(std::function<void(bool grabbed)> onChange) { (void)onChange; }
};

} // namespace velmora
