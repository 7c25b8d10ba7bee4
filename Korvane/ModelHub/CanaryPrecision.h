#pragma once

#include <array>
#include <optional>
#include <string_view>

namespace korvane {

// Precision of the Canary model's encoder and decoder.
enum class CanaryPrecision { int4, fp16, int8 };

inline constexpr std::array<CanaryPrecision, 3> allCanaryPrecisions = {CanaryPrecision::int4, CanaryPrecision::fp16,
                                                                       CanaryPrecision::int8};

constexpr std::string_view rawValue(CanaryPrecision precision) {
    switch (precision) {
    case CanaryPrecision::int4:
        return "int4";
    case CanaryPrecision::fp16:
        return "fp16";
    case CanaryPrecision::int8:
        return "int8";
    }
    return "int4";
}

// Exactly "int4", "fp16" or "int8"; nothing for any other text.
constexpr std::optional<CanaryPrecision> canaryPrecisionFromRawValue(std::string_view text) {
    for (CanaryPrecision precision : allCanaryPrecisions)
        if (rawValue(precision) == text) return precision;
    return std::nullopt;
}

} // namespace korvane
