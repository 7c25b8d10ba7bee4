#pragma once

#include <array>
#include <cstdint>
#include <limits>

namespace korvane {

// The reproducible generator of every PocketTTS sampler: xoshiro256**
// seeded through SplitMix64. Its stream for a seed is part of the contract
// (the same seed gives the same audio, in both PocketTTS families). A copy
// continues from the same place as its original.
struct SeededRNG {
    // s0, s1, s2, s3.
    std::array<std::uint64_t, 4> state{};

    // Word k (k = 1 ... 4) is SplitMix64 of seed + k * 0x9E3779B97F4A7C15;
    // every seed, 0 included, is used unchanged.
    explicit SeededRNG(std::uint64_t seed);

    // The next value of xoshiro256**.
    std::uint64_t next();

    // A standard uniform random bit generator, so the library's algorithms
    // can draw from it as well.
    using result_type = std::uint64_t;
    static constexpr result_type min() { return 0; }
    static constexpr result_type max() { return std::numeric_limits<result_type>::max(); }
    result_type operator()() { return next(); }

    bool operator==(const SeededRNG&) const = default;
};

} // namespace korvane
