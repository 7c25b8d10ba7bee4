/*
 * Maps a shortcut press to its meaning from the behaviour and the phase alone, keeping no state.
 */
#include "Velmora/HotKeys/HotKeyEventPolicy.h"

namespace velmora {

HotKeyPressDisposition HotKeyEventPolicy::pressDisposition(HotKeyBehavior behavior, DictationPhase phase) {
    using P = DictationPhase;
    using D = HotKeyPressDisposition;
    const bool toggle = behavior == HotKeyBehavior::toggle;
    switch (phase) {
    case P::idle:
    case P::delivered:
    case P::recoverable:
    case P::cancelled:
        return D::start;
    case P::arming:
        // Push-to-talk ends by its release, so a second press during its own or a toggle's
        // recording changes nothing.
        return toggle ? D::cancelPreparedStart : D::busy;
    case P::recording:
        return toggle ? D::stop : D::busy;
    case P::captured:
    case P::transcribing:
    case P::transcribed:
    case P::inserting:
        return D::busy;
    }
    // A phase value not listed above starts nothing.
    return D::busy;
}

bool HotKeyEventPolicy::acceptsPreparedToggleCancellation(HotKeySlot from, std::optional<HotKeySlot> activeSlot,
                                                          std::optional<HotKeyBehavior> activeBehavior) {
    // With no active gesture the optionals are empty and compare unequal, so the answer is false.
    return from == HotKeySlot::toggle && activeSlot == HotKeySlot::toggle && activeBehavior == HotKeyBehavior::toggle;
}

} // namespace velmora
