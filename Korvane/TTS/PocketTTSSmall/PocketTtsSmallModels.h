#pragma once

#include "Korvane/TTS/PocketTTSSmall/PocketTtsSmallMimiPrecision.h"
#include "platform/coreml/MLComputeUnits.h"

#include <filesystem>
#include <memory>

namespace platform::coreml {
class MLModel;
}

namespace korvane {

// The Core ML models of a small pack that one Mimi precision needs: the
// functions of the stateful multifunction bundle "pocket_state.mlmodelc"
// and, for `fp32`, the separate "mimi_decoder.mlmodelc". Copies share the
// models; every engine of a manager runs on the same ones.
struct PocketTtsSmallModels {
    using Model = std::shared_ptr<const platform::coreml::MLModel>;

    PocketTtsSmallMimiPrecision mimiPrecision = PocketTtsSmallMimiPrecision::fp16Fused;
    // Function "prefill".
    Model prefill;
    // Function "generate"; absent for `fp16Fused`.
    Model generate;
    // Function "generate_decode"; absent for `fp32`.
    Model generateDecode;
    // Absent for `fp16Fused`; always on the CPU.
    Model mimiDecoder;
    // The model that makes the engine's state: `generateDecode` for
    // `fp16Fused`, `generate` for `fp32`.
    Model stateSource;

    PocketTtsSmallModels() = default;
    // Loads from the pack folder. Throws PocketTTSError.modelNotFound for a
    // missing bundle (before anything is loaded), or Core ML's error.
    PocketTtsSmallModels(const std::filesystem::path& packDirectory, platform::coreml::MLComputeUnits computeUnits,
                         PocketTtsSmallMimiPrecision mimiPrecision);
};

} // namespace korvane
