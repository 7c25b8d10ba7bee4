/*
 * Turns a seeded stream of uniform numbers into Gaussian noise, so the same seed and the same
 * sequence of calls give the same values.
 */
#include "Korvane/TTS/StyleTTS2/StyleTTS2NoiseSource.h"

#include <cmath>
#include <limits>
#include <numbers>

namespace korvane {

StyleTTS2NoiseSource::StyleTTS2NoiseSource(std::uint64_t seed) : generator_(seed == 0 ? zeroSeedSubstitute : seed) {}

float StyleTTS2NoiseSource::nextGaussian() {
    // A uniform of exactly 0 would make the logarithm infinite.
    const auto positive = [](double u) { return u == 0.0 ? std::numeric_limits<double>::min() : u; };
    // Separate statements fix the order of the two draws; inside one expression it would be
    // unspecified and the values could differ between compilers.
    const double u1 = positive(generator_.nextUniform());
    const double u2 = positive(generator_.nextUniform());
    return static_cast<float>(std::sqrt(-2.0 * std::log(u1)) * std::cos(2.0 * std::numbers::pi * u2));
}

// A zero or negative count gives an empty array and leaves the stream where it was.
std::vector<float> StyleTTS2NoiseSource::nextGaussianArray(int count) {
    std::vector<float> values;
    values.reserve(count > 0 ? static_cast<std::size_t>(count) : 0);
    for (int i = 0; i < count; ++i) values.push_back(nextGaussian());
    return values;
}

} // namespace korvane
