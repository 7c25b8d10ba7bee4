// The Morrant symbol table with its blanks, and the seeded noise of a chunk.
#include "Korvane/TTS/Morrant/MorrantNoiseSource.h"
#include "Korvane/TTS/Morrant/MorrantSymbols.h"
#include "platform/unicode/UnicodeText.h"

#include <gtest/gtest.h>

#include <cmath>

namespace korvane {
namespace {

using Ids = std::vector<std::int32_t>;

TEST(MorrantSymbols, TableLookupsAndBlanks) {
    EXPECT_EQ(MorrantSymbols::symbols.size(), 178u);
    EXPECT_EQ(MorrantSymbols::symbols[0], U'_');
    EXPECT_EQ(MorrantSymbols::symbols[16], U' ');
    EXPECT_EQ(MorrantSymbols::symbols[177], U'\u1D7B');

    const struct {
        const char* text;
        Ids ids;
    } cases[] = {
        {"h\u0259lo\u028A", {50, 83, 54, 57, 135}},
        {"0123456789", {}},
        {"'", {176}},
        {"_A a;", {0, 17, 16, 43, 1}},
        // A combining mark is a symbol of its own, and unknown scalars go.
        {"n\u0329\u20AC", {56, 175}},
        {"", {}},
    };
    for (const auto& c : cases) EXPECT_EQ(MorrantSymbols::sequence(c.text), c.ids) << c.text;
    EXPECT_EQ(MorrantSymbols::intersperse({50, 83, 54, 57, 135}), (Ids{0, 50, 0, 83, 0, 54, 0, 57, 0, 135, 0}));
    EXPECT_EQ(MorrantSymbols::intersperse({}), Ids{0});
    // Every id but the apostrophe's first place maps back to its scalar.
    for (std::size_t id = 0; id < MorrantSymbols::symbols.size(); ++id) {
        if (id == 174) continue;
        const std::string text = platform::unicode::fromScalars(std::u32string(1, MorrantSymbols::symbols[id]));
        EXPECT_EQ(MorrantSymbols::sequence(text), Ids{static_cast<std::int32_t>(id)}) << id;
    }
}

// The noise as written down: SplitMix64 steps whose top 24 bits make
// uniforms in (0, 1], paired through Box-Muller in single precision.
std::vector<float> referenceNoise(std::uint64_t seed, int count) {
    std::uint64_t state = seed == 0 ? 0x9E3779B97F4A7C15ull : seed;
    const auto uniform = [&] {
        state += 0x9E3779B97F4A7C15ull;
        std::uint64_t x = state;
        x = (x ^ (x >> 30)) * 0xBF58476D1CE4E5B9ull;
        x = (x ^ (x >> 27)) * 0x94D049BB133111EBull;
        return static_cast<float>((x >> 40) + 1) * 0x1.0p-24f;
    };
    std::vector<float> values;
    while (static_cast<int>(values.size()) < count) {
        const float u1 = uniform(), u2 = uniform();
        const float r = std::sqrt(-2.0f * std::log(u1));
        const float theta = 6.283185f * u2;
        values.push_back(r * std::cos(theta));
        values.push_back(r * std::sin(theta));
    }
    values.resize(static_cast<std::size_t>(count));
    return values;
}

std::vector<float> drawn(std::uint64_t seed, int count) {
    MorrantNoiseSource source(seed);
    std::vector<float> values;
    for (int i = 0; i < count; ++i) values.push_back(source.nextGaussian());
    return values;
}

TEST(MorrantNoiseSource, PairsOfBoxMullerValuesFromTheTopBitsOfEachDraw) {
    for (std::uint64_t seed : {1ull, 42ull, 0xFFFFFFFFFFFFFFFFull, 0x9E3779B97F4A7C15ull})
        EXPECT_EQ(drawn(seed, 7), referenceNoise(seed, 7)) << seed;
    EXPECT_EQ(drawn(0, 9), drawn(0x9E3779B97F4A7C15ull, 9));
    EXPECT_NE(drawn(1, 4), drawn(2, 4));
    // The smallest uniform is 2^-24, never 0.
    MorrantNoiseSource source(5);
    for (int i = 0; i < 1000; ++i) EXPECT_GT(source.nextUniform(), 0.0f);
}

} // namespace
} // namespace korvane
