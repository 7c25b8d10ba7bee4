/*
 * Counts driver changes per slot, so that an edge can be matched against the slot's current
 * driver.
 */
#include "Velmora/HotKeys/HotKeyDriverGenerations.h"

namespace velmora {

uint64_t HotKeyDriverGenerations::advance(HotKeySlot slot) {
    auto [entry, inserted] = storage.try_emplace(slot, 1);
    if (!inserted) ++entry->second;
    return entry->second;
}

std::optional<uint64_t> HotKeyDriverGenerations::generation(HotKeySlot slot) const {
    auto entry = storage.find(slot);
    if (entry == storage.end()) return std::nullopt;
    return entry->second;
}

bool HotKeyDriverGenerations::accepts(HotKeySlot slot, uint64_t edgeGeneration) const {
    // A slot that never advanced has no generation, which equals no number.
    return generation(slot) == edgeGeneration;
}

} // namespace velmora
