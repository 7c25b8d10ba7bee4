#pragma once

#include "platform/coreml/MLComputeUnits.h"

#include <array>
#include <optional>
#include <string_view>

namespace korvane {

// Where a synthesizer's Core ML stages should run, as a caller picks it.
// `default_` carries an underscore only because `default` is a keyword.
enum class TtsComputeUnitPreset {
    default_,
    allAne,
    cpuAndGpu,
    cpuOnly,
    aneTailGpu,
};

namespace TtsComputeUnitPresets {

inline constexpr std::array<TtsComputeUnitPreset, 5> allCases = {
    TtsComputeUnitPreset::default_, TtsComputeUnitPreset::allAne, TtsComputeUnitPreset::cpuAndGpu,
    TtsComputeUnitPreset::cpuOnly, TtsComputeUnitPreset::aneTailGpu};

std::string_view rawValue(TtsComputeUnitPreset preset);
// Exact, case-sensitive raw values only ("cpuAndGpu").
std::optional<TtsComputeUnitPreset> fromRawValue(std::string_view rawValue);
// The canonical command-line value ("cpu-and-gpu").
std::string_view cliValue(TtsComputeUnitPreset preset);
// A command-line value in any letter case, or one of its accepted variants
// ("gpu", "m5"); nothing for other text, surrounding blanks included.
std::optional<TtsComputeUnitPreset> fromCliValue(std::string_view text);
// The units every stage shares; nothing for the presets a synthesis family
// maps to per-stage units of its own.
std::optional<platform::coreml::MLComputeUnits> uniformUnits(TtsComputeUnitPreset preset);

} // namespace TtsComputeUnitPresets

} // namespace korvane
