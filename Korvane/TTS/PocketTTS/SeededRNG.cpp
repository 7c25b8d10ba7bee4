/*
 * Produces a repeatable stream of 64-bit numbers: the constructor spreads one seed over four state
 * words with SplitMix64, and next() advances them as xoshiro256**.
 */
#include "Korvane/TTS/PocketTTS/SeededRNG.h"

namespace korvane {

namespace {

constexpr std::uint64_t rotl(std::uint64_t x, int k) {
    return (x << k) | (x >> (64 - k));
}

} // namespace

SeededRNG::SeededRNG(std::uint64_t seed) {
    for (std::uint64_t i = 1; i <= 4; ++i) {
        std::uint64_t z = seed + i * 0x9E3779B97F4A7C15ull;
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
        state[i - 1] = z ^ (z >> 31);
    }
}

std::uint64_t SeededRNG::next() {
    auto& s = state;
    // Taken from s[1] before the steps below overwrite it; their order matters too.
    const std::uint64_t result = rotl(s[1] * 5, 7) * 9;
    const std::uint64_t t = s[1] << 17;
    s[2] ^= s[0];
    s[3] ^= s[1];
    s[1] ^= s[2];
    s[0] ^= s[3];
    s[2] ^= t;
    s[3] = rotl(s[3], 45);
    return result;
}

} // namespace korvane
