#pragma once

#include <cstdint>
#include <span>
#include <vector>

namespace korvane::WeightInterpolation {

// Linear resampling of a speaker's per-frame weights from the segmentation
// frame count to the frame count the embedding model expects; output cell
// centres are mapped onto the input, as for half-pixel image resizing.
struct InterpolationCoefficients {
    std::vector<std::int64_t> lowerIndices;
    std::vector<std::int64_t> upperIndices;
    std::vector<float> lowerWeights;
    std::vector<float> upperWeights;
    // The largest upper index: inputs must hold at least maxIndex + 1 values.
    std::int64_t maxIndex = 0;
    std::int64_t outputLength = 0;

    // Both lengths must be positive; throws std::invalid_argument otherwise.
    InterpolationCoefficients(std::int64_t inputLength, std::int64_t outputLength);

    // An empty input gives an empty output; otherwise the input must hold at
    // least maxIndex + 1 values (std::invalid_argument otherwise).
    std::vector<float> interpolate(std::span<const float> x) const;
};

} // namespace korvane::WeightInterpolation
