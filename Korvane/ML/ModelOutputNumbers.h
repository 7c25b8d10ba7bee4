#pragma once

#include "platform/coreml/MLMultiArray.h"

#include <cmath>
#include <concepts>
#include <cstdint>
#include <limits>
#include <optional>
#include <span>
#include <utility>

// Numbers read from model outputs, which a damaged or mismatched model
// folder can fill with anything: NaN, infinities, ids far outside any
// vocabulary. Every conversion here is defined for every input.
namespace korvane::ModelOutputNumbers {

// The lowest finite 32-bit float: the value every best-score scan starts
// from, so that only a real score can win.
inline constexpr float lowestScore = std::numeric_limits<float>::lowest();

// The index of the largest of `count` scores read through `scoreAt`: the
// first of equal maxima. A score wins only when it is strictly greater than
// the best so far, which starts at `lowestScore`; so a NaN, minus infinity
// or the lowest finite value never wins, and `fallback` comes back when no
// score does (also for an empty row).
template <class ScoreAt>
std::int64_t argmax(std::int64_t count, ScoreAt&& scoreAt, std::int64_t fallback = 0);

// The same scan, with the winning score (`lowestScore` for the fallback).
struct Best {
    std::int64_t index = 0;
    float score = lowestScore;
};

template <class ScoreAt>
Best best(std::int64_t count, ScoreAt&& scoreAt, std::int64_t fallback = 0) {
    Best found{fallback, lowestScore};
    for (std::int64_t i = 0; i < count; ++i) {
        const float score = scoreAt(i);
        if (score > found.score) found = {i, score};
    }
    return found;
}

template <class ScoreAt>
std::int64_t argmax(std::int64_t count, ScoreAt&& scoreAt, std::int64_t fallback) {
    return best(count, std::forward<ScoreAt>(scoreAt), fallback).index;
}

inline Best best(std::span<const float> scores, std::int64_t fallback = 0) {
    return best(
        static_cast<std::int64_t>(scores.size()), [&](std::int64_t i) { return scores[static_cast<std::size_t>(i)]; },
        fallback);
}

inline std::int64_t argmax(std::span<const float> scores, std::int64_t fallback = 0) {
    return best(scores, fallback).index;
}

// A model's number for an id or a count as an `Int`, its fraction dropped;
// nothing when it is NaN, infinite or beyond the type.
template <std::integral Int>
std::optional<Int> integer(double value) {
    const double whole = std::trunc(value);
    // Both bounds are exact powers of two (or 0) as doubles; the upper one is
    // one past the largest value.
    constexpr double lower = static_cast<double>(std::numeric_limits<Int>::min());
    constexpr double upperExclusive = static_cast<double>(std::numeric_limits<Int>::max() / 2 + 1) * 2.0;
    if (!(whole >= lower && whole < upperExclusive)) return std::nullopt;
    return static_cast<Int>(whole);
}

// Element `index` (in logical order) of `array` as an `Int`; nothing when
// the array has no such element or its value does not convert.
template <std::integral Int>
std::optional<Int> integerElement(const platform::coreml::MLMultiArray& array, std::int64_t index = 0) {
    if (index < 0 || index >= array.count()) return std::nullopt;
    return integer<Int>(array.value(index));
}

// A position computed from a time or a ratio (a frame, a sample): `value`
// with its fraction dropped, held within [lower, upper]; NaN gives `lower`.
inline std::int64_t clampedIndex(double value, std::int64_t lower, std::int64_t upper) {
    if (!(value > static_cast<double>(lower))) return lower;
    if (!(value < static_cast<double>(upper))) return upper;
    return static_cast<std::int64_t>(value);
}

} // namespace korvane::ModelOutputNumbers
