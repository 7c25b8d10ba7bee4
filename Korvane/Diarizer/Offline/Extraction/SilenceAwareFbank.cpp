/*
 * Works out from the raw samples which feature frames see nothing but zeros, then shifts each bin
 * by the mean of the remaining frames. The sample check is a pure function of audio and frame
 * count; the recentering step feeds it a flat copy of the audio and uses its answer to choose the
 * frames to average. The feature array is modified in place.
 */
#include "Korvane/Diarizer/Offline/Extraction/SilenceAwareFbank.h"

#include "platform/coreml/MLMultiArray.h"

#include <algorithm>

namespace korvane::SilenceAwareFbank {

std::vector<bool> silentFrames(std::span<const float> audio, std::int64_t frameCount) {
    if (frameCount <= 0) return {};
    // A running count of non-zero samples decides each frame with two
    // lookups, whatever the window size. `x != 0` is true for NaN as well.
    const auto n = static_cast<std::int64_t>(audio.size());
    // Entry k counts the non-zero samples before index k, so the extra last entry lets a window
    // end exactly at n.
    std::vector<std::int64_t> nonZero(audio.size() + 1, 0);
    for (std::size_t k = 0; k < audio.size(); ++k) nonZero[k + 1] = nonZero[k] + (audio[k] != 0.0f ? 1 : 0);

    std::vector<bool> silent(static_cast<std::size_t>(frameCount));
    for (std::int64_t i = 0; i < frameCount; ++i) {
        // Both ends are clamped to n. With 1000 samples, frame 5 covers 800 to 1000, while frame 7
        // would start at 1120, collapses to 1000..1000 and so is silent.
        const std::int64_t start = std::min(n, frameHopSamples * i);
        const std::int64_t end = std::min(n, start + frameWindowSamples);
        silent[static_cast<std::size_t>(i)] =
            nonZero[static_cast<std::size_t>(end)] == nonZero[static_cast<std::size_t>(start)];
    }
    return silent;
}

void recenterOnSignal(platform::coreml::MLMultiArray& features, const platform::coreml::MLMultiArray& audio) {
    using platform::coreml::MLMultiArrayDataType;
    if (features.dataType() != MLMultiArrayDataType::float32 || audio.dataType() != MLMultiArrayDataType::float32)
        return;
    if (features.shape().size() != 4) return;

    const std::int64_t bins = features.shape()[2];
    const std::int64_t frames = features.shape()[3];
    const std::int64_t binStride = features.strides()[2];
    const std::int64_t frameStride = features.strides()[3];

    // The audio window is read element by element through its own strides,
    // since a caller may hand in a view that is not dense.
    std::vector<float> samples;
    if (audio.isContiguous()) {
        const auto* data = static_cast<const float*>(audio.dataPointer());
        samples.assign(data, data + audio.count());
    } else {
        samples.reserve(static_cast<std::size_t>(audio.count()));
        for (std::int64_t i = 0; i < audio.count(); ++i) samples.push_back(static_cast<float>(audio.value(i)));
    }
    const auto silent = silentFrames(samples, frames);

    std::vector<std::int64_t> signalFrames;
    for (std::int64_t f = 0; f < frames; ++f)
        if (!silent[static_cast<std::size_t>(f)]) signalFrames.push_back(f);
    // With no signal frame the mean below would be 0/0, and NaN would spread over the whole array.
    if (signalFrames.empty() || signalFrames.size() == static_cast<std::size_t>(frames)) return;

    auto* data = static_cast<float*>(features.dataPointer());
    const auto signalCount = static_cast<float>(signalFrames.size());
    for (std::int64_t b = 0; b < bins; ++b) {
        float sum = 0.0f;
        for (const auto f : signalFrames) sum += data[b * binStride + f * frameStride];
        const float mean = sum / signalCount;
        // The silent frames are shifted too, so their distance to the signal frames in the bin
        // stays the same.
        for (std::int64_t f = 0; f < frames; ++f) data[b * binStride + f * frameStride] -= mean;
    }
}

} // namespace korvane::SilenceAwareFbank
