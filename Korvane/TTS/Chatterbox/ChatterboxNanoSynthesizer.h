#pragma once

#include "Korvane/TTS/Chatterbox/ChatterboxSynthesizer.h"
#include "Korvane/TTS/Chatterbox/SplitMix64.h"

#include <cstdint>
#include <memory>
#include <string_view>
#include <vector>

namespace korvane {

struct ChatterboxNanoModels;

// One Chatterbox Nano synthesis: the multilingual road without language,
// guidance, positions or alignment analyzer, with a temperature, top-k,
// top-p and repetition-penalty sampler, the capacity's generation budget
// enforced while decoding, and three silence codes behind the speech.
class ChatterboxNanoSynthesizer {
public:
    // As the multilingual result; `speechTokenCount` includes the silence.
    using Result = ChatterboxSynthesizer::Result;

    explicit ChatterboxNanoSynthesizer(std::shared_ptr<const ChatterboxNanoModels> models);

    Result synthesize(std::string_view text, float temperature, std::int64_t topK, float topP,
                      float repetitionPenalty, std::uint64_t seed) const;

    // Temperature (none at 0 or below), top-k (ties kept), top-p, then the
    // repetition penalty on finite logits, changing `logits`; one draw of
    // `rng` on the unnormalised weights. Returns the chosen index.
    static std::int64_t sample(std::vector<float>& logits, const std::vector<std::int64_t>& generated,
                               float temperature, std::int64_t topK, float topP, float repetitionPenalty,
                               SplitMix64& rng);

private:
    std::shared_ptr<const ChatterboxNanoModels> models_;
};

} // namespace korvane
