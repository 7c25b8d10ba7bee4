#include "Korvane/TTS/Morrant/MorrantNoiseSource.h"

#include <cmath>

namespace korvane {

MorrantNoiseSource::MorrantNoiseSource(std::uint64_t seed) : generator_(seed == 0 ? zeroSeedSubstitute : seed) {}

float MorrantNoiseSource::nextUniform() {
    // The top 24 bits of a SplitMix64 value do not depend on its last
    // xor-shift by 31, so the package's generator serves as it is. Never 0,
    // so the logarithm below stays finite.
    const std::uint64_t top = generator_.next() >> 40;
    return static_cast<float>(top + 1) * 0x1.0p-24f;
}

float MorrantNoiseSource::nextGaussian() {
    if (hasPending_) {
        hasPending_ = false;
        return pendingSine_;
    }
    const float u1 = nextUniform();
    const float u2 = nextUniform();
    const float radius = std::sqrt(-2.0f * std::log(u1));
    const float theta = 6.283185f * u2;
    pendingSine_ = radius * std::sin(theta);
    hasPending_ = true;
    return radius * std::cos(theta);
}

} // namespace korvane
