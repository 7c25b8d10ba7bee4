#pragma once

namespace velmora {

// What the gesture state machine asks its driver to do.
enum class ModifierShortcutAction {
    // Start the activation timer.
    scheduleActivation,
    // Invalidate a pending activation timer.
    cancelScheduledActivation,
    // Emit a press edge of the current gesture.
    pressed,
    // Emit a release edge of the current gesture.
    released,
};

} // namespace velmora
