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

} // namespace platform::audio
