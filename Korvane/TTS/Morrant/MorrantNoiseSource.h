#pragma once

#include "Korvane/TTS/Chatterbox/SplitMix64.h"

#include <cstdint>

namespace korvane {

// The seeded Gaussian noise of one Morrant chunk: SplitMix64 draws, each
// reduced to its top 24 bits as a uniform in (0, 1], turned into pairs of
// normal values by Box-Muller in single precision; the cosine value of a
// pair comes first, then the sine value. A seed of 0 starts from
// 0x9E3779B97F4A7C15 instead, so it gives the same stream as that seed.
// Copies are independent generators.
class MorrantNoiseSource {
public:
    static constexpr std::uint64_t zeroSeedSubstitute = 0x9E3779B97F4A7C15ull;

    explicit MorrantNoiseSource(std::uint64_t seed);

    float nextGaussian();
    // (v + 1) x 2^-24 for the top 24 bits v of the next draw.
    float nextUniform();

private:
    SplitMix64 generator_;
    float pendingSine_ = 0.0f;
    bool hasPending_ = false;
};

} // namespace korvane
