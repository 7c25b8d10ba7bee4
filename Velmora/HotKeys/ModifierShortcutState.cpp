/*
 * Turns key changes, other input and the timer's expiry into lists of actions for the driver,
 * which must carry them out in order. The state holds no timer itself: it asks for one at a
 * push-to-talk key-down and is told when it elapses.
 */
#include "Velmora/HotKeys/ModifierShortcutState.h"

namespace velmora {

using Action = ModifierShortcutAction;

std::vector<Action> ModifierShortcutState::triggerChanged(bool isDown, HotKeyBehavior behavior) {
    if (isDown) {
        // Key repeat.
        if (isPhysicallyDown) return {};
        *this = ModifierShortcutState{true, false, false, behavior};
        if (behavior == HotKeyBehavior::pushToTalk) return {Action::scheduleActivation};
        return {};
    }
    if (!isPhysicallyDown) return {};
    std::vector<Action> actions = {Action::cancelScheduledActivation};
    // The behaviour fixed at key-down wins over the one passed now, so a change in mid-gesture
    // cannot leave a press without its release.
    const HotKeyBehavior inForce = gestureBehavior.value_or(behavior);
    if (inForce == HotKeyBehavior::pushToTalk && isActive) actions.push_back(Action::released);
    if (inForce == HotKeyBehavior::toggle && !wasChorded) actions.push_back(Action::pressed);
    *this = ModifierShortcutState{};
    return actions;
}

std::vector<Action> ModifierShortcutState::otherInputWhileHeld() {
    if (!isPhysicallyDown || wasChorded) return {};
    wasChorded = true;
    std::vector<Action> actions = {Action::cancelScheduledActivation};
    if (isActive) {
        actions.push_back(Action::released);
        isActive = false;
    }
    return actions;
}

std::vector<Action> ModifierShortcutState::activationDelayElapsed() {
    // A timer that fires after the key-up, or after other input, finds its gesture over and
    // presses nothing.
    if (gestureBehavior != HotKeyBehavior::pushToTalk || !isPhysicallyDown || wasChorded || isActive) return {};
    isActive = true;
    return {Action::pressed};
}

std::vector<Action> ModifierShortcutState::reset() {
    std::vector<Action> actions = {Action::cancelScheduledActivation};
    if (isActive) actions.push_back(Action::released);
    *this = ModifierShortcutState{};
    return actions;
}

} // namespace velmora
