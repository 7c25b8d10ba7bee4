/*
 * Gives each Mimi precision two fixed spellings and finds a precision again by comparing text with
 * every raw value; both conditionals treat anything but fp32 as fused, so a new case needs them
 * extended.
 */
#include "Korvane/TTS/PocketTTSSmall/PocketTtsSmallMimiPrecision.h"

namespace korvane::PocketTtsSmallMimiPrecisions {

std::string_view rawValue(PocketTtsSmallMimiPrecision precision) {
    return precision == PocketTtsSmallMimiPrecision::fp32 ? "fp32" : "fp16-fused";
}

std::string_view caseName(PocketTtsSmallMimiPrecision precision) {
    return precision == PocketTtsSmallMimiPrecision::fp32 ? "fp32" : "fp16Fused";
}

std::optional<PocketTtsSmallMimiPrecision> fromRawValue(std::string_view text) {
    for (PocketTtsSmallMimiPrecision precision : allCases)
        if (rawValue(precision) == text) return precision;
    return std::nullopt;
}

} // namespace korvane::PocketTtsSmallMimiPrecisions
