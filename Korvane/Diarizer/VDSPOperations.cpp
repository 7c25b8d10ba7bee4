#include "Korvane/Diarizer/VDSPOperations.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace korvane {

std::vector<float> VDSPOperations::l2Normalize(std::span<const float> values) {
    if (values.empty()) return {};
    float sumOfSquares = 0;
    for (float value : values) sumOfSquares += value * value;
    const float length = std::sqrt(sumOfSquares);
    // The floor keeps a zero vector at zero; a NaN length must still pass
    // through, so that a vector holding NaN comes out as NaN.
    const float scale = 1.0f / (std::isnan(length) ? length : std::max(1e-12f, length));
    std::vector<float> result(values.size());
    for (std::size_t i = 0; i < values.size(); ++i) result[i] = values[i] * scale;
    return result;
}

float VDSPOperations::logSumExp(std::span<const float> values) {
    if (values.empty()) return -std::numeric_limits<float>::infinity();
    float largest = values[0];
    for (float value : values.subspan(1)) {
        if (value > largest) largest = value;
    }
    float sum = 0;
    for (float value : values) sum += std::exp(value + -largest);
    return largest + std::log(sum);
}

} // namespace korvane
