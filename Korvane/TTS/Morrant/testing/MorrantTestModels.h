#pragma once

#include "Korvane/TTS/Morrant/MorrantVariant.h"

#include <filesystem>
#include <optional>
#include <string>

// Scripted Morrant bundles of the real feature names and shapes:
// - the encoder answers m_p[c, i] = id_i + c, logs_p[c, i] = x_mask_i x
//   `logDeviation` and logw[i] = log(id_i + `durationBias`), so token i
//   lasts ceil((id_i + bias) / speed) frames;
// - a bucket of T frames answers, for every frame k, `audioGain` x y_mask[k]
//   x (the sum of z_p over the channels at k), repeated 256 times: T x 256
//   samples, or only the first `audioSamples` of them.
namespace korvane::testing {

struct MorrantTestModelOptions {
    float durationBias = 0.5f;
    float logDeviation = 0.0f;
    float audioGain = 1.0f;
    std::optional<int> audioSamples;
    // The element type of every output: "fp32" or "fp16".
    std::string outputType = "fp32";
};

void writeMorrantEncoder(const std::filesystem::path& repoDir, MorrantVariant variant,
                         const MorrantTestModelOptions& options = {});
void writeMorrantBucket(const std::filesystem::path& repoDir, MorrantVariant variant, int frames,
                        const MorrantTestModelOptions& options = {});
// "encoder.mlmodelc" and the eight "synthesizer_f<T>.mlmodelc".
void writeMorrantRepository(const std::filesystem::path& repoDir, MorrantVariant variant,
                            const MorrantTestModelOptions& options = {});

} // namespace korvane::testing
