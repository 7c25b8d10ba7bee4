/*
 * Adds two probabilities given as natural logs, factoring out the larger so that the exponentials
 * of finite inputs cannot overflow.
 */
#include "Korvane/VocabularyBoosting/CtcBeam.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace korvane {

float logAddExp(float a, float b) {
    constexpr float minusInfinity = -std::numeric_limits<float>::infinity();
    if (a == minusInfinity) return b;
    if (b == minusInfinity) return a;
    const float m = std::max(a, b);
    return m + std::log(std::exp(a - m) + std::exp(b - m));
}

} // namespace korvane
