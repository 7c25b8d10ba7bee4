#pragma once

#include <array>
#include <cstdint>

namespace korvane {

// The fixed shapes and constants of the Paraformer pipeline.
struct ParaformerConfig {
    ParaformerConfig() = delete;

    static constexpr std::int64_t featureDim = 560;
    static constexpr std::int64_t encoderDim = 512;
    static constexpr std::array<std::int64_t, 5> encoderBuckets = {128, 256, 512, 1024, 1800};
    static constexpr std::int64_t decoderEncFrames = 512;
    static constexpr std::int64_t decoderMaxTokens = 128;
    static constexpr std::int64_t blankId = 0;
    static constexpr std::int64_t sosId = 1;
    static constexpr std::int64_t eosId = 2;
    static constexpr float cifThreshold = 1.0f;
    static constexpr float cifTailThreshold = 0.45f;
    static constexpr int sampleRate = 16000;
    static constexpr float waveformScale = 32768.0f;

    // The first bucket at least `frames` long; 1800 beyond them all.
    static constexpr std::int64_t pickEncoderBucket(std::int64_t frames) {
        for (const std::int64_t bucket : encoderBuckets)
            if (bucket >= frames) return bucket;
        return encoderBuckets.back();
    }
};

} // namespace korvane
