#pragma once

#include "Korvane/Audio/AudioMelSpectrogram.h"
#include "platform/coreml/MLMultiArray.h"

#include <cstdint>
#include <memory>
#include <span>

namespace korvane {

// The Nemotron models' log-mel front end: each chunk analysed on its own
// (pre-emphasis from 0, centre padding), channel-major for the encoder.
// Holds the analysis buffers, so one extractor serves one call at a time.
struct NemotronMelExtractor {
    std::shared_ptr<AudioMelSpectrogram> mel;
    std::int64_t nMels = 128;
    std::int64_t hopLength = 160;

    // The engine the recognizers use: 16 kHz, FFT 512, hop 160, symmetric
    // Hann window of 400, pre-emphasis 0.97, 2^-24 added before the log.
    static NemotronMelExtractor make(std::int64_t melFeatures);

    // [1, nMels, frames] Float32: n samples give n / 160 + 1 frames.
    std::shared_ptr<platform::coreml::MLMultiArray> melSpectrogram(std::span<const float> samples) const;
};

} // namespace korvane
