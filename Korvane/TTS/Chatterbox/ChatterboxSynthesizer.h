#pragma once

#include "Korvane/TTS/Chatterbox/SplitMix64.h"

#include <cstdint>
#include <memory>
#include <string_view>
#include <vector>

namespace korvane {

struct ChatterboxModels;

// One multilingual Chatterbox synthesis: the text normalised and tokenized,
// a two-row guided prefill built from the tables and the voice, the decoder
// state seeded from the prefill, speech tokens decoded one at a time with
// guidance, the alignment analyzer and a seeded sampler, then the flow and
// vocoder stages. Everything a call allocates lives for that call, so equal
// inputs, settings and seeds give equal samples.
class ChatterboxSynthesizer {
public:
    struct Result {
        // 24000 samples per second.
        std::vector<float> samples;
        // Speech tokens given to the flow, the voice's prompt not counted.
        std::int64_t speechTokenCount = 0;
        double prefillSeconds = 0;
        double decodeSeconds = 0;
        // Tokens sampled, the stop token included.
        std::int64_t decodeSteps = 0;
        double flowSeconds = 0;
        double vocoderSeconds = 0;
    };

    explicit ChatterboxSynthesizer(std::shared_ptr<const ChatterboxModels> models);

    // ChatterboxError for an unsupported language or a text beyond the
    // prefill window (both before any model runs), for a missing model
    // output, no speech or more speech than the flow takes; a model's own
    // error passes through.
    Result synthesize(std::string_view text, std::string_view language, float cfgWeight, float temperature,
                      float repetitionPenalty, float minP, float topP, std::uint64_t seed) const;

    // The guided logits of one step: (conditioned - unconditioned) x weight
    // + conditioned, the two rows given one after the other.
    static std::vector<float> guidedLogits(const std::vector<float>& rows, std::int64_t vocab, float cfgWeight);

    // Repetition penalty, temperature (at least 1e-6), softmax, min-p and
    // top-p on `logits` (changed in place), then one draw of `rng`. Returns
    // the chosen index.
    static std::int64_t sample(std::vector<float>& logits, const std::vector<std::int64_t>& generated,
                               float temperature, float repetitionPenalty, float minP, float topP, SplitMix64& rng);

private:
    std::shared_ptr<const ChatterboxModels> models_;
};

} // namespace korvane
