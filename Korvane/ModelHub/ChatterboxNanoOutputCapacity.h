#pragma once

#include <optional>
#include <string_view>

namespace korvane {

// Whether Chatterbox Nano runs its standard or its extended (longer output)
// flow and vocoder models.
enum class ChatterboxNanoOutputCapacity { standard, extended };

constexpr std::string_view rawValue(ChatterboxNanoOutputCapacity capacity) {
    return capacity == ChatterboxNanoOutputCapacity::standard ? "standard" : "extended";
}

// Exactly "standard" or "extended"; nothing for any other text.
constexpr std::optional<ChatterboxNanoOutputCapacity> chatterboxNanoOutputCapacityFromRawValue(std::string_view text) {
    if (text == "standard") return ChatterboxNanoOutputCapacity::standard;
    if (text == "extended") return ChatterboxNanoOutputCapacity::extended;
    return std::nullopt;
}

} // namespace korvane
