#pragma once

#include "Korvane/TTS/Chatterbox/ChatterboxTables.h"
#include "Korvane/TTS/Chatterbox/SplitMix64.h"

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace platform::coreml {
class MLModel;
class MLMultiArray;
} // namespace platform::coreml

namespace korvane {

// The last two stages of both Chatterbox synthesizers, on the fixed-length
// inputs of their flow and HiFT vocoder models: speech tokens (after the
// voice's prompt tokens) with the prompt features, speaker embedding and
// noise become a mel spectrogram; its generated frames with a random phase
// vector and noise become audio, trimmed, its first 20 ms silenced and the
// next 20 ms faded in. The generator is the only thing carried between them.
struct ChatterboxStages {
    ChatterboxStages() = delete;

    // The flow's token length F and the vocoder's mel length E (= 2F).
    struct Buckets {
        std::int64_t flowTokens = 500;
        std::int64_t melFrames = 1000;
    };

    using Arrays = std::map<std::string, std::shared_ptr<platform::coreml::MLMultiArray>>;

    static constexpr std::int64_t melBands = 80;
    static constexpr std::int64_t harmonics = 9;
    static constexpr std::int64_t samplesPerMelFrame = 480;
    // 20 ms at 24 kHz: silenced, then faded in over as many samples.
    static constexpr std::int64_t fadeSamples = 480;

    // "tokens", "token_len", "prompt_len", "prompt_feat", "embedding" and
    // "z", drawing 2 x 80 x 2L normal values (L prompt plus speech tokens).
    // The caller guarantees L <= F.
    static Arrays flowInputs(const ChatterboxTables::Voice& voice, const std::vector<std::int64_t>& speechTokens,
                             Buckets buckets, SplitMix64& rng);
    // The flow model on those inputs; its "mel" array.
    // ChatterboxError::processingFailed("flow output missing") without one.
    static std::shared_ptr<platform::coreml::MLMultiArray>
    runFlow(const platform::coreml::MLModel& flow, const ChatterboxTables::Voice& voice,
            const std::vector<std::int64_t>& speechTokens, Buckets buckets, SplitMix64& rng);

    // "mel" (the flow's frames after the prompt's 2Q), "phase_vec" (8 random
    // phases) and "noise" (every element normal). A flow output of fewer
    // than 80 x E values is refused before it is read.
    static Arrays vocoderInputs(const platform::coreml::MLMultiArray& flowMel, std::int64_t melFrames,
                                std::int64_t promptTokens, Buckets buckets, SplitMix64& rng);
    // The vocoder model on those inputs, its "audio" finished as below.
    // ChatterboxError::processingFailed("vocoder output missing") without
    // one.
    static std::vector<float> runVocoder(const platform::coreml::MLModel& vocoder,
                                         const platform::coreml::MLMultiArray& flowMel, std::int64_t melFrames,
                                         std::int64_t promptTokens, Buckets buckets, SplitMix64& rng);
    // Cut to 480 samples per generated frame, the first 480 samples zero,
    // the next 480 multiplied by a raised-cosine ramp.
    static void finishAudio(std::vector<float>& samples, std::int64_t melFrames);
};

} // namespace korvane
