/*
 * Turns a window of samples into the normalized mel tensor and the length that the encoder takes.
 * make fixes the geometry; features then runs the spectrogram, pads it to the fixed frame count,
 * has normalizePerFeature scale the valid part and transposes the result. The tensor's shape
 * depends on the geometry alone, and the length tells how much of it is real audio.
 */
#include "Korvane/Streaming/UnifiedMelExtractor.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>
#include <vector>

namespace korvane {

using platform::coreml::MLMultiArray;
using platform::coreml::MLMultiArrayDataType;

UnifiedMelExtractor UnifiedMelExtractor::make(std::int64_t melFeatures, std::int64_t windowSamples) {
    // Checked before the bin count is narrowed to int below.
    if (melFeatures < 1 || melFeatures > 4096) throw std::invalid_argument("mel bins out of range");
    if (windowSamples < 0) throw std::invalid_argument("negative window");
    auto mel = std::make_shared<AudioMelSpectrogram>(
        16000, static_cast<int>(melFeatures), 512, 160, 400, AudioMelSpectrogram::defaultPreemph, 1, 0x1p-24f,
        AudioMelSpectrogram::LogFloorMode::additive, false, std::nullopt, std::nullopt);
    // The frame count must use the same 160 that the spectrogram was given. Centred framing yields
    // one frame more than the whole hops: 240000 samples make 1501.
    return {std::move(mel), melFeatures, 160, windowSamples, windowSamples / 160 + 1};
}

// Scales each bin to zero mean and about unit deviation over the valid frames alone, so padding
// cannot skew the statistics. The span must hold totalFrames * nMels values, and validFrames must
// not exceed totalFrames.
void UnifiedMelExtractor::normalizePerFeature(std::span<float> timeMajor, std::int64_t nMels, std::int64_t totalFrames,
                                              std::int64_t validFrames) {
    // With no valid frame the mean would divide by zero.
    if (validFrames <= 0) {
        std::fill(timeMajor.begin(), timeMajor.end(), 0.0f);
        return;
    }
    const auto at = [&](std::int64_t frame, std::int64_t bin) -> float& {
        return timeMajor[static_cast<std::size_t>(frame * nMels + bin)];
    };
    // Sample variance divides by n - 1; a single frame uses 1 instead of 0 and comes out as 0.
    // Values 1, 2, 3 have mean 2 and deviation about 1, giving about -1, 0, 1.
    const float divisor = validFrames == 1 ? 1.0f : static_cast<float>(validFrames - 1);
    for (std::int64_t bin = 0; bin < nMels; ++bin) {
        float sum = 0;
        for (std::int64_t frame = 0; frame < validFrames; ++frame) sum += at(frame, bin);
        const float mean = sum / static_cast<float>(validFrames);
        float squares = 0;
        for (std::int64_t frame = 0; frame < validFrames; ++frame) {
            const float offset = at(frame, bin) - mean;
            squares += offset * offset;
        }
        // The small constant keeps a constant bin at 0 instead of dividing
        // by zero.
        const float deviation = std::sqrt(squares / divisor) + 1e-5f;
        for (std::int64_t frame = 0; frame < validFrames; ++frame) at(frame, bin) = (at(frame, bin) - mean) / deviation;
        for (std::int64_t frame = validFrames; frame < totalFrames; ++frame) at(frame, bin) = 0.0f;
    }
}

UnifiedMelExtractor::Features UnifiedMelExtractor::features(std::span<const float> window,
                                                            std::int64_t validCount) const {
    AudioMelSpectrogram::FlatResult flat = mel->computeFlatTransposed(
        window, 0.0f, AudioMelSpectrogram::PaddingMode::center, static_cast<int>(totalFrames));
    // The engine's matrix is sized by the expected count; anything short is
    // silence.
    flat.mel.resize(static_cast<std::size_t>(totalFrames * nMels), 0.0f);
    // A negative count becomes 0. A full window of 240000 samples has 1500 valid frames out of
    // 1501, so its last frame is zeroed too.
    const std::int64_t validFrames = std::min(totalFrames, std::max<std::int64_t>(validCount, 0) / hopLength);
    normalizePerFeature(flat.mel, nMels, totalFrames, validFrames);

    Features features;
    features.mel =
        std::make_shared<MLMultiArray>(std::vector<std::int64_t>{1, nMels, totalFrames}, MLMultiArrayDataType::float32);
    auto* out = static_cast<float*>(features.mel->dataPointer());
    for (std::int64_t frame = 0; frame < totalFrames; ++frame) {
        for (std::int64_t bin = 0; bin < nMels; ++bin) {
            // Moves from frame-major to bin-major order to match the tensor's shape: with 128 bins
            // and 1501 frames, bin 2 of frame 5 goes from index 642 to 3007.
            out[bin * totalFrames + frame] = flat.mel[static_cast<std::size_t>(frame * nMels + bin)];
        }
    }
    features.length = std::make_shared<MLMultiArray>(std::vector<std::int64_t>{1}, MLMultiArrayDataType::int32);
    static_cast<std::int32_t*>(features.length->dataPointer())[0] = static_cast<std::int32_t>(validFrames);
    return features;
}

} // namespace korvane
