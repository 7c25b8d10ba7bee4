#pragma once

#include "Korvane/TTS/Chatterbox/SplitMix64.h"

#include <cstdint>
#include <vector>

namespace korvane {

// The seeded Gaussian noise of the diffusion sampler: one SplitMix64 stream,
// two draws per value (Box-Muller, the radius from the first). A seed of 0
// stands for 0xDEADBEEFCAFEBABE, so it gives the same stream. Successive
// calls continue the stream. Copies are independent generators; one must
// not be shared between threads.
class StyleTTS2NoiseSource {
public:
    static constexpr std::uint64_t zeroSeedSubstitute = 0xDEADBEEFCAFEBABEull;

    explicit StyleTTS2NoiseSource(std::uint64_t seed);

    float nextGaussian();
    std::vector<float> nextGaussianArray(int count);

    std::uint64_t state() const { return generator_.state; }

private:
    SplitMix64 generator_;
};

} // namespace korvane
