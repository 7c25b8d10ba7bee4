#pragma once

#include "Velmora/HotKeys/GlobalHotKeyTrigger.h"

#include <string>

namespace velmora {

// What the desktop made of a shortcut that it binds itself, as a Wayland
// desktop does through its shortcut portal.
struct HotKeyDesktopBinding {
    enum class State {
        // A key is bound; `triggerDescription` names it in the desktop's words.
        bound,
        // The desktop took the shortcut but gave it no key.
        unbound,
        // The desktop (or its user) did not take the shortcut.
        refused,
    };
    State state = State::bound;
    std::string triggerDescription;

    // Whether the bound key is `trigger`, however the desktop writes it
    // ("Alt+Space", "ALT+space", "<Alt>space", modifiers in any order).
    bool binds(GlobalHotKeyTrigger trigger) const;

    bool operator==(const HotKeyDesktopBinding&) const = default;
};

} // namespace velmora
