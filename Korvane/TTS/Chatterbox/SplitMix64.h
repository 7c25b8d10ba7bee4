#pragma once

#include <cstdint>

namespace korvane {

// The package's seeded 64-bit generator (the published SplitMix64 step).
// A synthesis makes one from its seed and threads it through every stage
// that draws, so equal seeds give equal audio. Copies are independent.
struct SplitMix64 {
    std::uint64_t state = 0;

    // The seed is the state as it stands: 0 stays 0.
    explicit SplitMix64(std::uint64_t seed) : state(seed) {}

    std::uint64_t next() {
        state += 0x9E3779B97F4A7C15ull;
        std::uint64_t z = state;
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
        return z ^ (z >> 31);
    }

    // The top 53 bits of one draw, in [0, 1).
    double nextUniform() { return static_cast<double>(next() >> 11) * 0x1.0p-53; }

    // One standard normal value from two uniforms (Box-Muller, one value
    // per pair), all in double precision.
    double nextNormal();
};

} // namespace korvane
