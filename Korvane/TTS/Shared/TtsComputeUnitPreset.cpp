/*
 * Translates the compute unit presets to and from text in two spellings, and into Core ML units.
 * Raw values are matched exactly, while command-line values are lowercased first and may be one of
 * several variants. The functions keep no state, and the returns after the switches serve only
 * values outside the enum.
 */
#include "Korvane/TTS/Shared/TtsComputeUnitPreset.h"

#include "platform/unicode/UnicodeText.h"

#include <string>

namespace korvane::TtsComputeUnitPresets {

using platform::coreml::MLComputeUnits;

std::string_view rawValue(TtsComputeUnitPreset preset) {
    // There is no default label, so a compiler that checks switches over enums can point out a
    // preset added without a case.
    switch (preset) {
    case TtsComputeUnitPreset::default_:
        return "default";
    case TtsComputeUnitPreset::allAne:
        return "allAne";
    case TtsComputeUnitPreset::cpuAndGpu:
        return "cpuAndGpu";
    case TtsComputeUnitPreset::cpuOnly:
        return "cpuOnly";
    case TtsComputeUnitPreset::aneTailGpu:
        return "aneTailGpu";
    }
    return "default";
}

std::optional<TtsComputeUnitPreset> fromRawValue(std::string_view text) {
    // Compares against rawValue itself, so both directions share one spelling. A preset missing
    // from allCases would never be found.
    for (const TtsComputeUnitPreset preset : allCases)
        if (rawValue(preset) == text) return preset;
    return std::nullopt;
}

std::string_view cliValue(TtsComputeUnitPreset preset) {
    switch (preset) {
    case TtsComputeUnitPreset::default_:
        return "default";
    case TtsComputeUnitPreset::allAne:
        return "all-ane";
    case TtsComputeUnitPreset::cpuAndGpu:
        return "cpu-and-gpu";
    case TtsComputeUnitPreset::cpuOnly:
        return "cpu-only";
    case TtsComputeUnitPreset::aneTailGpu:
        return "ane-tail-gpu";
    }
    return "default";
}

std::optional<TtsComputeUnitPreset> fromCliValue(std::string_view text) {
    // One spelling and the preset it selects; several spellings may share a preset.
    struct Accepted {
        std::string_view text;
        TtsComputeUnitPreset preset;
    };
    // Texts here must be in lower case, because the input is lowercased before the comparison.
    // Each result of cliValue must be listed as well, or a printed value could not be read back.
    static constexpr Accepted accepted[] = {
        {"default", TtsComputeUnitPreset::default_},
        {"all-ane", TtsComputeUnitPreset::allAne},
        {"ane", TtsComputeUnitPreset::allAne},
        {"neural-engine", TtsComputeUnitPreset::allAne},
        {"cpu-and-gpu", TtsComputeUnitPreset::cpuAndGpu},
        {"cpuandgpu", TtsComputeUnitPreset::cpuAndGpu},
        {"gpu", TtsComputeUnitPreset::cpuAndGpu},
        {"cpu-only", TtsComputeUnitPreset::cpuOnly},
        {"cpu", TtsComputeUnitPreset::cpuOnly},
        {"cpuonly", TtsComputeUnitPreset::cpuOnly},
        {"ane-tail-gpu", TtsComputeUnitPreset::aneTailGpu},
        {"anetailgpu", TtsComputeUnitPreset::aneTailGpu},
        {"m5", TtsComputeUnitPreset::aneTailGpu},
    };
    // "CPU-Only" becomes "cpu-only" and matches; the whole text must be equal, so a prefix such as
    // "cpu-" finds nothing.
    const std::string lowered = platform::unicode::lowercased(text);
    for (const Accepted& entry : accepted)
        if (entry.text == lowered) return entry.preset;
    return std::nullopt;
}

std::optional<MLComputeUnits> uniformUnits(TtsComputeUnitPreset preset) {
    switch (preset) {
    case TtsComputeUnitPreset::allAne:
        return MLComputeUnits::cpuAndNeuralEngine;
    case TtsComputeUnitPreset::cpuAndGpu:
        return MLComputeUnits::cpuAndGPU;
    case TtsComputeUnitPreset::cpuOnly:
        return MLComputeUnits::cpuOnly;
    // Neither preset stands for one setting shared by all stages, so callers must test the result
    // before using it.
    case TtsComputeUnitPreset::default_:
    case TtsComputeUnitPreset::aneTailGpu:
        return std::nullopt;
    }
    return std::nullopt;
}

} // namespace korvane::TtsComputeUnitPresets
