#pragma once

#include <array>
#include <cstdint>

namespace korvane {

// Fixed shapes and prompts of the SenseVoice-Small models.
struct SenseVoiceConfig {
    static constexpr int featureDim = 560;
    // Encoder frame counts tried when the encoder declares none of its own.
    static constexpr std::array<int, 5> buckets{128, 256, 512, 1024, 1800};
    // Output frames ahead of the speech; the first three carry the language,
    // emotion and event tags.
    static constexpr int numQueryTokens = 4;
    static constexpr int blankId = 0;
    static constexpr std::int32_t defaultLanguage = 0;
    static constexpr std::int32_t defaultTextNorm = 15;
    static constexpr int sampleRate = 16000;
    static constexpr float waveformScale = 32768.0f;
    static constexpr int maxFrames = 1800;

    // The smallest bucket holding `frames`, or the largest frame count when
    // none does.
    static int pickBucket(int frames);
};

} // namespace korvane
