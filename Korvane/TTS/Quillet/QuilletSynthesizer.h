#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace platform::coreml {
class MLFeatureProvider;
class MLModel;
} // namespace platform::coreml

namespace korvane {

// One chunk of phoneme ids to 24 kHz samples with the two Quillet models:
// the text model predicts a duration and two feature vectors per token; each
// token's features are repeated over its whole frames, seeded Gaussian noise
// is added as an input, and the acoustic model renders 600 samples per
// frame. Keeps no state; calls are independent and may run at once.
// Matrices are flat, channel-major: element (c, t) of C x L sits at c * L + t.
struct QuilletSynthesizer {
    QuilletSynthesizer() = delete;

    // What a noise seed of 0 stands for.
    static constexpr std::uint64_t defaultNoiseSeed = 0x9E3779B97F4A7C15ull;

    // `inputIds` as the vocabulary encoder frames them (3 to 512 ids);
    // `voice` is the speaker index of version 1.2 models, which both models
    // then receive as "voice" (neither does without one). Speed divides the
    // predicted durations. Returns 600 samples per frame. Throws
    // QuilletError: inputProcessingFailed for the id count, a speed not
    // above 0 (both before any model runs) or a duration without a whole
    // frame count; durationOverflow above 4000 frames; predictionFailed for
    // a failed prediction or an output of the wrong name, type or shape.
    static std::vector<float> synthesize(const std::vector<std::int32_t>& inputIds, std::optional<std::int32_t> voice,
                                         float speed, std::uint64_t noiseSeed, const platform::coreml::MLModel& text,
                                         const platform::coreml::MLModel& acoustic);

    // Per token: duration / speed rounded half to even, at least 1. A
    // quotient that is not finite or does not fit 64 bits has no frame count
    // and is refused with inputProcessingFailed.
    static std::vector<std::int64_t> frameCounts(const std::vector<float>& durations, float speed);

    // The C x N matrix with token k's column repeated counts[k] times.
    // Throws std::invalid_argument when the matrix is not C x counts.size().
    static std::vector<float> expand(const std::vector<float>& matrix, std::int64_t channels,
                                     const std::vector<std::int64_t>& counts);

    // `count` standard normal values in single precision from SplitMix64
    // seeded with `seed` (0 stands for `defaultNoiseSeed`): each pair of
    // draws gives uniforms u1, u2 in (0, 1] and the values
    // cos(6.283185 u2) sqrt(-2 ln u1) and sin(...) sqrt(...).
    static std::vector<float> noise(std::int64_t count, std::uint64_t seed);

    // A float32 output read by its strides into a C x L matrix; its shape
    // must end in L and hold C x L elements. predictionFailed otherwise, or
    // when the output is missing.
    static std::vector<float> readChannelsByTime(const platform::coreml::MLFeatureProvider& outputs,
                                                 const std::string& name, std::int64_t channels, std::int64_t time);
};

} // namespace korvane
