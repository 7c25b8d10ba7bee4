/*
 * Turns a chunk of samples into the log-mel tensor the encoder takes. make sets up the analysis
 * engine once, and melSpectrogram runs it on each chunk and reorders its output. Copies of an
 * extractor share the engine through the pointer, and with it the engine's buffers.
 */
#include "Korvane/Streaming/NemotronMelExtractor.h"

#include <stdexcept>

namespace korvane {

using platform::coreml::MLMultiArray;
using platform::coreml::MLMultiArrayDataType;

NemotronMelExtractor NemotronMelExtractor::make(std::int64_t melFeatures) {
    // Checked before the cast to int below, so the cast cannot change the value.
    if (melFeatures < 1 || melFeatures > 4096) throw std::invalid_argument("mel bins out of range");
    auto mel = std::make_shared<AudioMelSpectrogram>(
        16000, static_cast<int>(melFeatures), 512, 160, 400, AudioMelSpectrogram::defaultPreemph, 1, 0x1p-24f,
        AudioMelSpectrogram::LogFloorMode::additive, false, std::nullopt, std::nullopt);
    return {std::move(mel), melFeatures, 160};
}

std::shared_ptr<MLMultiArray> NemotronMelExtractor::melSpectrogram(std::span<const float> samples) const {
    const AudioMelSpectrogram::FlatResult flat =
        mel->computeFlatTransposed(samples, 0.0f, AudioMelSpectrogram::PaddingMode::center, std::nullopt);
    const std::int64_t frames = flat.numFrames;
    auto features =
        std::make_shared<MLMultiArray>(std::vector<std::int64_t>{1, nMels, frames}, MLMultiArrayDataType::float32);
    auto* out = static_cast<float*>(features->dataPointer());
    // Time-major in, channel-major out, in one pass over the frames.
    const std::size_t available = flat.mel.size();
    for (std::int64_t t = 0; t < frames; ++t)
        for (std::int64_t m = 0; m < nMels; ++m) {
            // With 128 bins and 3 frames, bin 1 of frame 2 is read from 2 * 128 + 1 = 257 and
            // written to 1 * 3 + 2 = 5.
            const auto from = static_cast<std::size_t>(t * nMels + m);
            // A frame the engine counts but gives no values for is filled with 0 instead of being
            // read past the end.
            out[m * frames + t] = from < available ? flat.mel[from] : 0.0f;
        }
    return features;
}

} // namespace korvane
