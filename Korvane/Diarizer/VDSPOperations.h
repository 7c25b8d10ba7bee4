#pragma once

#include <span>
#include <vector>

namespace korvane {

// Whole-array operations on 32-bit floats shared by the speaker code and the
// offline segmentation. Sums run in float, first value to last.
struct VDSPOperations {
    // Each value divided by the Euclidean length, the length taken as at
    // least 1e-12 so a zero vector stays zero; an empty array stays empty.
    static std::vector<float> l2Normalize(std::span<const float> values);

    // log Σ exp(xᵢ), shifted by the largest value so large inputs do not
    // overflow; negative infinity for an empty array.
    static float logSumExp(std::span<const float> values);
};

} // namespace korvane
