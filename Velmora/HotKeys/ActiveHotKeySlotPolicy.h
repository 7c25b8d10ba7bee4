#pragma once

#include "Velmora/HotKeys/HotKeySlot.h"

#include <optional>

namespace velmora {

struct ActiveHotKeySlotPolicy {
    // Only the slot that started a recording controls it; without a
    // recorded slot the toggle slot does.
    static bool acceptsRecordingControl(HotKeySlot from, std::optional<HotKeySlot> activeSlot) {
        return from == activeSlot.value_or(HotKeySlot::toggle);
    }
};

} // namespace velmora
