#pragma once

#include <cmath>
#include <cstddef>
#include <cstdint>

namespace platform::audio {

// NaN and infinities in `samples` become 0: a recognizer given one would
// spread it over everything a filter or a product reaches. Gives how many
// there were, so that the caller can say so once.
inline int64_t silenceNonFiniteSamples(float* samples, size_t count) {
    int64_t replaced = 0;
    for (size_t i = 0; i < count; ++i) {
        if (!std::isfinite(samples[i])) {
            samples[i] = 0;
            ++replaced;
        }
    }
    return replaced;
}

// Finite samples beyond full scale become -1 or 1: a float file of 1e30 or
// an Opus gain of +128 dB is damage, not speech, and would otherwise
// overflow a filter to infinity on one road and reach a recognizer on
// another. Gives how many there were.
inline int64_t clipToFullScale(float* samples, size_t count) {
    int64_t clipped = 0;
    for (size_t i = 0; i < count; ++i) {
        if (samples[i] > 1.0f) {
            samples[i] = 1.0f;
            ++clipped;
        } else if (samples[i] < -1.0f) {
            samples[i] = -1.0f;
            ++clipped;
        }
    }
    return clipped;
}

} // namespace platform::audio
