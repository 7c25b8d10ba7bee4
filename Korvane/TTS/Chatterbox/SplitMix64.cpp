/*
 * Turns two uniform draws into one normal value; the floor of 1e-12 keeps the logarithm finite
 * when u1 is 0.
 */
#include "Korvane/TTS/Chatterbox/SplitMix64.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace korvane {

double SplitMix64::nextNormal() {
    const double u1 = nextUniform();
    const double u2 = nextUniform();
    return std::sqrt(-2.0 * std::log(std::max(u1, 1e-12))) * std::cos(2.0 * std::numbers::pi * u2);
}

} // namespace korvane
