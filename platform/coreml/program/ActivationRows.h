#pragma once

// Quantising a row of activations to int8 with a scale of its own: the
// arithmetic every int8 product of the runtime shares, so that an int8
// weight multiplied one row at a time rounds as one multiplied by many rows.
// Private to the runtime.

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>

namespace platform::coreml::program::activationrows {

// Activations multiplied by a weight on the right are shifted by 128 into
// unsigned bytes, the form the processor's VNNI dot products take.
constexpr std::int32_t shift = 128;

// Round half to even, as std::nearbyint does in the default rounding mode,
// for |value| <= 2^22 (quantised activations lie within +-127): adding and
// taking away 1.5 * 2^23 leaves no bits below the units. Unlike a call to
// nearbyint, the compiler turns the loop around it into vector code.
inline float roundToNearest(float value) {
    constexpr float magic = 12582912.0f;
    return (value + magic) - magic;
}

// The largest magnitude of a row, with independent lanes so that the
// comparisons need not wait for each other (the maximum is the same in any
// order). Compared as the bits of the magnitudes, which order non-negative
// floats as their values do and put every NaN above infinity: a NaN in the
// row gives a NaN, an infinity and no NaN gives infinity, so that a row that
// cannot be quantised shows as one whose largest magnitude is not finite. A
// float comparison would pass over a NaN.
inline std::uint32_t magnitudeBits(float value) {
    std::uint32_t bits;
    std::memcpy(&bits, &value, sizeof bits);
    return bits & 0x7fffffffu;
}

inline float largestMagnitude(const float* row, std::int64_t count) {
    constexpr int lanes = 16;
    std::uint32_t lane[lanes] = {};
    std::int64_t i = 0;
    for (; i + lanes <= count; i += lanes)
        for (int j = 0; j < lanes; ++j) lane[j] = std::max(lane[j], magnitudeBits(row[i + j]));
    std::uint32_t largest = 0;
    for (int j = 0; j < lanes; ++j) largest = std::max(largest, lane[j]);
    for (; i < count; ++i) largest = std::max(largest, magnitudeBits(row[i]));
    float value;
    std::memcpy(&value, &largest, sizeof value);
    return value;
}

inline float scaleOf(float largest) {
    return largest > 0 ? largest / 127.0f : 0.0f;
}

inline float inverseOf(float largest) {
    return largest > 0 ? 127.0f / largest : 0.0f;
}

} // namespace platform::coreml::program::activationrows
