#pragma once

#include "Korvane/ModelHub/LocalVqeChunk.h"
#include "Korvane/ModelHub/LocalVqeVariant.h"
#include "platform/coreml/MLComputeUnits.h"

#include <optional>
#include <string_view>

namespace korvane {

// The variant whose raw value is exactly `text`; nothing for any other text.
constexpr std::optional<LocalVqeVariant> localVqeVariant(std::string_view text) {
    for (LocalVqeVariant variant : allLocalVqeVariants)
        if (rawValue(variant) == text) return variant;
    return std::nullopt;
}

// The chunk whose raw value is exactly `text`; nothing for any other text.
constexpr std::optional<LocalVqeChunk> localVqeChunk(std::string_view text) {
    for (LocalVqeChunk chunk : allLocalVqeChunks)
        if (rawValue(chunk) == text) return chunk;
    return std::nullopt;
}

// Samples of each signal one model call consumes.
constexpr int samplesPerCall(LocalVqeChunk chunk) {
    return chunk == LocalVqeChunk::realtime16ms ? 256 : 4096;
}

// Hops of 256 samples one model call consumes.
constexpr int framesPerCall(LocalVqeChunk chunk) {
    return samplesPerCall(chunk) / 256;
}

// Which speech enhancement model runs, on how much audio per call, where.
struct LocalVqeConfig {
    LocalVqeVariant variant = LocalVqeVariant::v13;
    LocalVqeChunk chunk = LocalVqeChunk::batch256ms;
    platform::coreml::MLComputeUnits computeUnits = platform::coreml::MLComputeUnits::cpuOnly;

    // v1.3, 256 ms per call, CPU only.
    static constexpr LocalVqeConfig defaultConfig() { return {}; }

    bool operator==(const LocalVqeConfig&) const = default;
};

} // namespace korvane
