#pragma once

#include "Korvane/Audio/AudioMelSpectrogram.h"
#include "platform/coreml/MLMultiArray.h"

#include <cstdint>
#include <memory>
#include <span>

namespace korvane {

// The unified encoders' input: the log-mel frames of one window of 16 kHz
// samples, normalized per mel bin over the frames that hold real audio, the
// rest zero.
struct UnifiedMelExtractor {
    std::shared_ptr<AudioMelSpectrogram> mel;
    std::int64_t nMels = 128;
    std::int64_t hopLength = 160;
    std::int64_t windowSamples = 240000;
    std::int64_t totalFrames = 1501;

    struct Features {
        // Float32 [1, nMels, totalFrames], bin-major.
        std::shared_ptr<platform::coreml::MLMultiArray> mel;
        // Int32 [1]: the frames of real audio.
        std::shared_ptr<platform::coreml::MLMultiArray> length;
    };

    // The spectrogram engine both unified recognizers use: 16 kHz, FFT 512,
    // hop 160, symmetric window of 400, pre-emphasis 0.97, floor 2^-24 added
    // before the logarithm.
    static UnifiedMelExtractor make(std::int64_t melFeatures, std::int64_t windowSamples);

    // `window` holds `windowSamples` samples, the first `validCount` of them
    // real audio.
    Features features(std::span<const float> window, std::int64_t validCount) const;

    // Per bin over the first `validFrames` frames of a time-major matrix:
    // (x - mean) / (deviation + 1e-5), the deviation over n - 1 (over 1 for a
    // single frame); later frames, and all when none is valid, become 0.
    static void normalizePerFeature(std::span<float> timeMajor, std::int64_t nMels, std::int64_t totalFrames,
                                    std::int64_t validFrames);
};

} // namespace korvane
