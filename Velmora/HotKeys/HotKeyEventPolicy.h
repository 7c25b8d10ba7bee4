#pragma once

#include "Velmora/Domain/DictationPhase.h"
#include "Velmora/HotKeys/HotKeyBehavior.h"
#include "Velmora/HotKeys/HotKeyPressDisposition.h"
#include "Velmora/HotKeys/HotKeySlot.h"

#include <optional>

namespace velmora {

struct HotKeyEventPolicy {
    // What a press of a shortcut with `behavior` means during `phase`.
    static HotKeyPressDisposition pressDisposition(HotKeyBehavior behavior, DictationPhase phase);

    // A toggle press may cancel a start that a toggle gesture of the toggle
    // slot prepared, and nothing else.
    static bool acceptsPreparedToggleCancellation(HotKeySlot from, std::optional<HotKeySlot> activeSlot,
                                                  std::optional<HotKeyBehavior> activeBehavior);
};

} // namespace velmora
