#pragma once

#include "Velmora/HotKeys/HotKeySlot.h"

#include <cstdint>
#include <map>
#include <optional>

namespace velmora {

// Which driver of each slot is current. Every install or removal advances
// the slot's generation; edges of a replaced or removed driver carry an
// older one and are dropped, however late they arrive.
struct HotKeyDriverGenerations {
    std::map<HotKeySlot, uint64_t> storage;

    // The slot's new generation: one past the old, or 1 for a first driver.
    uint64_t advance(HotKeySlot slot);
    std::optional<uint64_t> generation(HotKeySlot slot) const;
    // Whether an edge delivered with `generation` for `slot` is processed.
    bool accepts(HotKeySlot slot, uint64_t generation) const;

    bool operator==(const HotKeyDriverGenerations&) const = default;
};

} // namespace velmora
