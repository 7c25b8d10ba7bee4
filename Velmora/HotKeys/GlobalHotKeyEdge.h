#pragma once

#include "Velmora/HotKeys/HotKeyBehavior.h"

#include <cstdint>

namespace velmora {

enum class GlobalHotKeyEdgeKind {
    pressed,
    released,
};

// One press or release of one gesture; a press and its release share the
// gesture identifier the driver assigned.
struct GlobalHotKeyEdge {
    uint64_t gestureID = 0;
    HotKeyBehavior behavior = HotKeyBehavior::toggle;
    GlobalHotKeyEdgeKind kind = GlobalHotKeyEdgeKind::pressed;

    bool operator==(const GlobalHotKeyEdge&) const = default;
};

} // namespace velmora
