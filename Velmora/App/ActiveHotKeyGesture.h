#pragma once

#include "Velmora/HotKeys/HotKeySlot.h"

#include <cstdint>

namespace velmora {

// One press of a shortcut slot, so that its release and later edges can be
// told apart from those of an earlier press.
struct ActiveHotKeyGesture {
    HotKeySlot slot = HotKeySlot::toggle;
    std::uint64_t gestureID = 0;

    bool operator==(const ActiveHotKeyGesture&) const = default;
};

} // namespace velmora
