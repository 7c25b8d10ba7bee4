#pragma once

#include "Velmora/HotKeys/HotKeyBehavior.h"
#include "Velmora/HotKeys/ModifierShortcutAction.h"

#include <optional>
#include <vector>

namespace velmora {

// The gesture of one single-modifier trigger, from key-down to key-up. A
// lone tap of a toggle trigger presses at the key-up; a push-to-talk
// trigger presses once the activation delay has passed without other input
// and releases at the key-up; a modifier used in another shortcut does
// nothing (or releases, if push-to-talk had already started).
struct ModifierShortcutState {
    // The driver's activation delay for push-to-talk, in seconds.
    static constexpr double activationDelay = 0.14;

    bool isPhysicallyDown = false;
    // Other input arrived while the key was held: this gesture is no
    // shortcut.
    bool wasChorded = false;
    // A press was emitted and no release yet.
    bool isActive = false;
    std::optional<HotKeyBehavior> gestureBehavior;

    std::vector<ModifierShortcutAction> triggerChanged(bool isDown, HotKeyBehavior behavior);
    std::vector<ModifierShortcutAction> otherInputWhileHeld();
    std::vector<ModifierShortcutAction> activationDelayElapsed();
    // Abandons the gesture.
    std::vector<ModifierShortcutAction> reset();

    bool operator==(const ModifierShortcutState&) const = default;
};

} // namespace velmora
