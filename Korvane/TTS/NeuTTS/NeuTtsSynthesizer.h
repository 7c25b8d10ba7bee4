#pragma once

#include "Korvane/Error.h"
#include "Korvane/TTS/Chatterbox/SplitMix64.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace platform::coreml {
class MLMultiArray;
class MLState;
} // namespace platform::coreml

namespace korvane {

struct NeuTtsModels;

// One NeuTTS synthesis: the speaker's reference read, the prompt built, the
// language model's prefill run over it, its key/value cache copied into the
// stateful decoder, codec tokens sampled one at a time (top-k, seeded) until
// the end token or the end of the context, and the codes decoded to 24 kHz
// audio. Each call makes its own decode state and generator.
class NeuTtsSynthesizer {
public:
    struct Result {
        std::vector<float> samples;
        // Codes among the generated tokens, before the codec's cut to 2000.
        std::int64_t codeCount = 0;
        double prefillSeconds = 0;
        double decodeSeconds = 0;
        // The end token included when it was sampled.
        std::int64_t generatedTokenCount = 0;
        double codecSeconds = 0;
    };

    class SynthesisError : public Error {
    public:
        enum class Kind { missingOutput, noSpeechGenerated, invalidTopK };

        static SynthesisError missingOutput(std::string name);
        static SynthesisError noSpeechGenerated();
        // A top-k below 1 leaves the sampler no candidate.
        static SynthesisError invalidTopK(std::int64_t topK);

        Kind kind() const { return kind_; }
        std::string_view typeName() const noexcept override { return "NeuTtsSynthesizer.SynthesisError"; }

    private:
        SynthesisError(Kind kind, const std::string& description) : Error(description), kind_(kind) {}
        Kind kind_;
    };

    explicit NeuTtsSynthesizer(std::shared_ptr<const NeuTtsModels> models);

    // An unknown speaker or a top-k below 1 fails before anything is read.
    Result synthesize(std::string_view text, std::string_view speaker, std::string_view emotion, float temperature,
                      std::int64_t topK, std::uint64_t seed) const;

    // The k highest scores (ties keep the lower id; `excluding` never
    // enters), weighted by exp((score - max) / temperature) with the
    // temperature at least 1e-6, and one draw of `rng` when the weights sum
    // above 0 (none otherwise, the first slot then). A `k` above the number
    // of candidates is cut to it; `k` must be at least 1.
    static std::int64_t sampleTopK(const std::vector<float>& logits, std::int64_t k, float temperature,
                                   std::optional<std::int64_t> excluding, SplitMix64& rng);

    // Every element in logical order: half floats widened, singles copied;
    // another element type fails with missingOutput("unexpected dataType
    // <raw>").
    static std::vector<float> floatBuffer(const platform::coreml::MLMultiArray& array);
    // Block i of each source (half or single floats, at least layers x
    // elements values, else missingOutput naming it) into the buffers
    // "kv_k_<i>" and "kv_v_<i>" as half floats; everything is checked first,
    // so a failure writes nothing.
    static void seedState(platform::coreml::MLState& state, const platform::coreml::MLMultiArray& kvK,
                          const platform::coreml::MLMultiArray& kvV, std::int64_t layerCount,
                          std::int64_t layerElements);

private:
    std::vector<float> decodeCodes(const std::vector<std::int64_t>& codes) const;

    std::shared_ptr<const NeuTtsModels> models_;
};

} // namespace korvane
