/*
 * Converts between the two encoder precisions and their text names, in constant expressions too.
 * Parsing compares the text with the names that printing gives, so the spellings live in one
 * place.
 */
#pragma once

#include <array>
#include <optional>
#include <string_view>

namespace korvane {

// Encoder precision of the unified streaming and offline recognizers.
enum class UnifiedEncoderPrecision { int8, fp16 };

constexpr std::string_view rawValue(UnifiedEncoderPrecision precision) {
    return precision == UnifiedEncoderPrecision::int8 ? "int8" : "fp16";
}

// The parser tries only the entries of this array, so a precision left out here would print but
// not parse.
inline constexpr std::array<UnifiedEncoderPrecision, 2> allUnifiedEncoderPrecisions{UnifiedEncoderPrecision::int8,
                                                                                    UnifiedEncoderPrecision::fp16};

// Exactly "int8" or "fp16".
constexpr std::optional<UnifiedEncoderPrecision> unifiedEncoderPrecision(std::string_view rawValue) {
    for (UnifiedEncoderPrecision precision : allUnifiedEncoderPrecisions) {
        // Qualified because the parameter hides the function of the same name.
        if (korvane::rawValue(precision) == rawValue) return precision;
    }
    return std::nullopt;
}

} // namespace korvane
