#pragma once

#include "Velmora/HotKeys/GlobalHotKeyTrigger.h"

#include <cstdint>

namespace velmora {

// The modifier flags of a keyboard event in the stored encoding: one device
// bit per physical modifier key and one family flag per modifier.
struct ModifierEventFlagsPolicy {
    // Every side-specific device bit.
    static constexpr uint64_t deviceFlagsMask = 0x207F;
    // Shift, Control, Option and Command; Caps Lock, Fn and the keypad flag
    // never count as modifiers.
    static constexpr uint64_t familyFlagsMask = 0x1E0000;

    // Whether `flagBits` show a modifier other than the trigger's own key
    // held; the same modifier's key on the other side counts. Always false
    // for chord triggers.
    static bool hasOtherModifier(uint64_t flagBits, GlobalHotKeyTrigger trigger);
};

} // namespace velmora
