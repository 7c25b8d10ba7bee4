/*
 * Precomputes, for each output position, two neighbouring input indices and their weights, then
 * applies them to as many inputs as needed. The constructor does all the position arithmetic and
 * records the highest index it uses; interpolation checks the input against that index and forms
 * the weighted sums.
 */
#include "Korvane/Diarizer/Offline/Extraction/WeightInterpolation.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>
#include <string>

namespace korvane::WeightInterpolation {

InterpolationCoefficients::InterpolationCoefficients(std::int64_t inputLength, std::int64_t outputLength_)
    : outputLength(outputLength_) {
    if (inputLength <= 0 || outputLength_ <= 0)
        throw std::invalid_argument("interpolation lengths must be positive, got " + std::to_string(inputLength) +
                                    " and " + std::to_string(outputLength_));
    const auto count = static_cast<std::size_t>(outputLength_);
    lowerIndices.reserve(count);
    upperIndices.reserve(count);
    lowerWeights.reserve(count);
    upperWeights.reserve(count);

    const float scale = static_cast<float>(outputLength_) / static_cast<float>(inputLength);
    const float last = static_cast<float>(inputLength - 1);
    for (std::int64_t i = 0; i < outputLength_; ++i) {
        // With 4 inputs and 2 outputs the scale is 0.5, so output 0 maps to 0.5 / 0.5 - 0.5 = 0.5,
        // halfway between inputs 0 and 1, and output 1 maps to 2.5, halfway between inputs 2 and
        // 3.
        float p = (static_cast<float>(i) + 0.5f) / scale - 0.5f;
        // Not positive, and NaN, both land on the first input.
        p = (p > 0.0f) ? std::min(p, last) : 0.0f;
        const auto lower = static_cast<std::int64_t>(std::floor(p));
        // At the last input both indices coincide and the fraction is 0, so no read goes past the
        // end.
        const auto upper = std::min(inputLength - 1, lower + 1);
        const float frac = p - static_cast<float>(lower);
        lowerIndices.push_back(lower);
        upperIndices.push_back(upper);
        lowerWeights.push_back(1.0f - frac);
        upperWeights.push_back(frac);
        maxIndex = std::max(maxIndex, upper);
    }
}

std::vector<float> InterpolationCoefficients::interpolate(std::span<const float> x) const {
    if (x.empty()) return {};
    // Values beyond maxIndex are accepted and ignored.
    if (static_cast<std::int64_t>(x.size()) < maxIndex + 1)
        throw std::invalid_argument("interpolation input holds " + std::to_string(x.size()) + " values, needs " +
                                    std::to_string(maxIndex + 1));
    std::vector<float> out(static_cast<std::size_t>(outputLength));
    for (std::size_t i = 0; i < out.size(); ++i)
        out[i] = x[static_cast<std::size_t>(upperIndices[i])] * upperWeights[i] +
                 x[static_cast<std::size_t>(lowerIndices[i])] * lowerWeights[i];
    return out;
}

} // namespace korvane::WeightInterpolation
