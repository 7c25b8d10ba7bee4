/*
 * Holds the default compute units of each model role and turns placements, precisions and units
 * into text or back.
 */
#include "Korvane/TTS/PocketTTS/PocketTtsComputeUnits.h"

namespace korvane {

using platform::coreml::MLComputeUnits;

// The values follow the member order, so the fourth is the Mimi decoder and the last the Mimi
// encoder.
PocketTtsComputeUnits PocketTtsComputeUnits::avoidNeuralEngine() {
    return {MLComputeUnits::cpuAndGPU, MLComputeUnits::cpuAndGPU, MLComputeUnits::cpuAndGPU, MLComputeUnits::cpuOnly,
            MLComputeUnits::cpuAndGPU};
}

PocketTtsComputeUnits PocketTtsComputeUnits::uniform(Units units) {
    return {units, units, units, units, units};
}

PocketTtsComputeUnits::Resolved PocketTtsComputeUnits::resolved(PocketTtsModelPlacement placement) const {
    // Only `ane` changes the default; `aneState` gets `all`, like `gpu`. An explicit flow-LM
    // choice wins over both.
    Units flowDefault =
        placement == PocketTtsModelPlacement::ane ? MLComputeUnits::cpuAndNeuralEngine : MLComputeUnits::all;
    return {conditioner.value_or(MLComputeUnits::all), flowLM.value_or(flowDefault),
            flowDecoder.value_or(MLComputeUnits::all), mimiDecoder.value_or(MLComputeUnits::cpuOnly)};
}

// Compares with the raw value of each listed placement, so a new one must be added to this list to
// be recognized.
std::optional<PocketTtsModelPlacement> pocketTtsModelPlacement(std::string_view text) {
    for (PocketTtsModelPlacement placement :
         {PocketTtsModelPlacement::gpu, PocketTtsModelPlacement::ane, PocketTtsModelPlacement::aneState})
        if (rawValue(placement) == text) return placement;
    return std::nullopt;
}

std::string_view caseName(PocketTtsPrecision precision) {
    return precision == PocketTtsPrecision::int8 ? "int8" : "fp16";
}

std::string pocketTtsLabel(MLComputeUnits units) {
    switch (units) {
    case MLComputeUnits::cpuOnly:
        return "cpuOnly";
    case MLComputeUnits::cpuAndGPU:
        return "cpuAndGPU";
    case MLComputeUnits::all:
        return "all";
    case MLComputeUnits::cpuAndNeuralEngine:
        return "cpuAndNeuralEngine";
    }
    // Covers raw numbers that were cast to the enum without matching a case.
    return "unknown(" + std::to_string(static_cast<std::int32_t>(units)) + ")";
}

} // namespace korvane
