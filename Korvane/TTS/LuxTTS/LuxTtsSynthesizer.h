#pragma once

#include "Korvane/Shared/AppLogger.h"
#include "Korvane/TTS/LuxTTS/LuxTtsSynthesisResult.h"

#include <cstdint>
#include <memory>
#include <span>
#include <vector>

namespace korvane {

class LuxTtsModelStore;

// One voice-prompted LuxTTS pass: the levelled prompt's log-mel frames, the
// text encoder, four anchored Euler steps of the flow-matching decoder from
// seeded Gaussian noise, and the smallest vocoder that holds the generated
// frames, giving 48 kHz speech in the prompt's voice. A plain value over the
// shared store; calls are independent and may run at once.
struct LuxTtsSynthesizer {
    AppLogger logger;
    std::shared_ptr<LuxTtsModelStore> store;

    // Throws LuxTtsError for empty inputs, a silent or too short prompt, a
    // speed that is not positive, inputs beyond the models' fixed shapes,
    // a missing model and failed predictions; `redraws` and
    // `residualPauses` of the result are 0.
    LuxTtsSynthesisResult synthesize(const std::vector<std::int64_t>& promptTokenIds,
                                     const std::vector<std::int64_t>& textTokenIds,
                                     std::span<const float> promptAudio24k, float speed, std::uint64_t seed) const;

    // `count` standard normal values from the seed (0 stands for
    // 0xDEADBEEFCAFEBABE): SplitMix64 draws in pairs through Box–Muller.
    static std::vector<float> initialNoise(std::int64_t count, std::uint64_t seed);
};

} // namespace korvane
