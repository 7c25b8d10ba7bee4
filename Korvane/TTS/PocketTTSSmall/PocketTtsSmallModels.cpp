/*
 * Checks that a pack folder holds the bundles the chosen Mimi precision needs, then loads them as
 * shared, immutable models. The two branches exclude each other: fused decoding takes one combined
 * function of the state bundle, while fp32 takes a plain generate function plus a separate
 * decoder. The members of the branch not taken stay null.
 */
#include "Korvane/TTS/PocketTTSSmall/PocketTtsSmallModels.h"

#include "Korvane/TTS/PocketTTS/PocketTTSError.h"
#include "platform/coreml/MLModel.h"

namespace korvane {

namespace fs = std::filesystem;
using platform::coreml::MLComputeUnits;
using platform::coreml::MLModel;
using platform::coreml::MLModelConfiguration;

namespace {

// The error_code overload does not throw on a file system error; a path that cannot be examined
// counts as absent.
bool existsAt(const fs::path& path) {
    std::error_code error;
    return fs::exists(path, error);
}

PocketTtsSmallModels::Model loadModel(const fs::path& bundle, MLComputeUnits units,
                                      std::optional<std::string> function) {
    MLModelConfiguration configuration;
    configuration.computeUnits = units;
    // Stays unset for the decoder, which is loaded without choosing a function.
    configuration.functionName = std::move(function);
    return std::make_shared<const MLModel>(bundle, configuration);
}

} // namespace

PocketTtsSmallModels::PocketTtsSmallModels(const fs::path& packDirectory, MLComputeUnits computeUnits,
                                           PocketTtsSmallMimiPrecision precision)
    : mimiPrecision(precision) {
    const fs::path stateBundle = packDirectory / "pocket_state.mlmodelc";
    if (!existsAt(stateBundle))
        throw PocketTTSError::modelNotFound("pocket_state.mlmodelc missing in " + packDirectory.string());
    const fs::path decoderBundle = packDirectory / "mimi_decoder.mlmodelc";
    // Asked only for fp32, so a pack without the decoder still loads with fused decoding.
    if (precision == PocketTtsSmallMimiPrecision::fp32 && !existsAt(decoderBundle))
        throw PocketTTSError::modelNotFound("mimi_decoder.mlmodelc missing in " + packDirectory.string() +
                                            " (needed for mimiPrecision .fp32; re-download the pack or use "
                                            ".fp16Fused)");
    prefill = loadModel(stateBundle, computeUnits, "prefill");
    if (precision == PocketTtsSmallMimiPrecision::fp16Fused) {
        generateDecode = loadModel(stateBundle, computeUnits, "generate_decode");
        // Shares the pointer, so the state comes from the very model that generates and nothing is
        // loaded twice.
        stateSource = generateDecode;
    } else {
        generate = loadModel(stateBundle, computeUnits, "generate");
        // The streaming decoder stays on the CPU whatever the caller chose.
        mimiDecoder = loadModel(decoderBundle, MLComputeUnits::cpuOnly, std::nullopt);
        stateSource = generate;
    }
}

} // namespace korvane
