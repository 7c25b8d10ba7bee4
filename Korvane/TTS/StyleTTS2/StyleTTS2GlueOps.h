#pragma once

#include <vector>

namespace platform::coreml {
class MLMultiArray;
}

namespace korvane {

// The arithmetic between the StyleTTS2 stages, on flat row-major arrays:
// style blending, duration rounding, the token-to-frame alignment, matrix
// transposition and product, and the one-frame shift before the decoder.
// Sizes that do not fit the given dimensions are refused with
// std::invalid_argument; the synthesizer checks the stage outputs first.
struct StyleTTS2GlueOps {
    StyleTTS2GlueOps() = delete;

    struct BlendedStyle {
        // The acoustic half: the reference style, `alpha` of it sampled.
        std::vector<float> ref128;
        // The prosodic half: the same with `beta`.
        std::vector<float> s128;
    };
    static BlendedStyle blendStyle(const std::vector<float>& sPred256, const std::vector<float>& refS256, float alpha,
                                   float beta);

    // Per token row of [1, T, C] logits: the sum of their sigmoids, rounded
    // half away from zero, at least 1. Any other rank is
    // StyleTTS2Error::invalidTensorShape for the stage "duration_logits".
    static std::vector<int> roundDurations(const platform::coreml::MLMultiArray& logits);

    struct Alignment {
        // [tokens, totalFrames] of 0 and 1: token i covers its own frames.
        std::vector<float> matrix;
        int totalFrames = 0;
    };
    static Alignment buildAlignmentMatrix(const std::vector<int>& durations);

    // [rows, cols] to [cols, rows].
    static std::vector<float> transposeLast2D(const std::vector<float>& x, int rows, int cols);
    // [channels, realN] x [realN, totalFrames] in single precision.
    static std::vector<float> matmulAligned(const std::vector<float>& features, int channels, int realN,
                                            const std::vector<float>& alignment, int totalFrames);
    // Every channel one frame later, its first frame repeated, its last
    // frame dropped.
    static std::vector<float> hifiganShift(const std::vector<float>& x, int channels, int frames);
};

} // namespace korvane
