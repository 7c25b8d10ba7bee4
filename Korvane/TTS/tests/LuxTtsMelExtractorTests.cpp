/*
 * Checks the log-mel frames made from 24 kHz audio from four sides: how many frames a length
 * gives, what silence maps to, which band a sine peaks in, and how a short noise signal compares
 * with a slow reference. The sine test and the reference both derive the 100 band positions from
 * htkMel and htkHz, spaced evenly in mel between 0 and 12000 Hz. They therefore share one
 * definition of the bands, independent of the extractor's own tables.
 */
#include "Korvane/TTS/LuxTTS/LuxTtsMelExtractor.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <random>

namespace korvane {
namespace {

std::vector<float> sine(double hz, std::size_t count, float amplitude) {
    std::vector<float> samples(count);
    for (std::size_t i = 0; i < count; ++i)
        samples[i] = amplitude * static_cast<float>(std::sin(2.0 * std::numbers::pi * hz * double(i) / 24000.0));
    return samples;
}

double htkMel(double hz) {
    return 2595.0 * std::log10(1.0 + hz / 700.0);
}
double htkHz(double mel) {
    return 700.0 * (std::pow(10.0, mel / 2595.0) - 1.0);
}

// The counts follow (samples + 128) / 256 rounded down: 383 gives 511 / 256 = 1, 384 gives 512 /
// 256 = 2. Input shorter than half a hop, such as 127 samples, yields no frame at all.
TEST(LuxTtsMelExtractorTest, OneFramePerHopCentredOnItsSample) {
    LuxTtsMelExtractor extractor;
    struct Case {
        std::size_t samples;
        std::size_t frames;
    };
    for (const Case& c : {Case{0, 0}, Case{1, 0}, Case{127, 0}, Case{128, 1}, Case{383, 1}, Case{384, 2},
                          Case{120000, 469}}) {
        EXPECT_EQ(LuxTtsMelExtractor::frameCount(std::int64_t(c.samples)), std::int64_t(c.frames)) << c.samples;
        const auto frames = extractor.extract(sine(220.0, c.samples, 0.3f));
        ASSERT_EQ(frames.size(), c.frames) << c.samples;
        for (const auto& frame : frames) EXPECT_EQ(frame.size(), 100u);
    }
}

TEST(LuxTtsMelExtractorTest, SilenceSitsOnTheFloorEverywhere) {
    const auto frames = LuxTtsMelExtractor().extract(std::vector<float>(5000, 0.0f));
    ASSERT_EQ(frames.size(), 20u);
    // The comparison is exact, so energy has to be clamped to 1e-7 in single precision before the
    // logarithm is taken.
    for (const auto& frame : frames)
        for (float value : frame) EXPECT_EQ(value, std::log(1e-7f));
}

TEST(LuxTtsMelExtractorTest, ASinePeaksInTheBandCentredNearestItsFrequency) {
    for (double hz : {1000.0, 440.0, 3000.0}) {
        const auto frames = LuxTtsMelExtractor().extract(sine(hz, 24000, 0.5f));
        // A frame from the middle of the signal stays clear of the reflected edges, which would
        // smear the peak.
        const auto& middle = frames[frames.size() / 2];
        const auto peak = std::max_element(middle.begin(), middle.end()) - middle.begin();
        std::ptrdiff_t nearest = 0;
        double best = 1e9;
        for (int band = 0; band < 100; ++band) {
            // The 100 triangles need 102 edge points, so the centre of a band is point band + 1 of
            // 101 equal mel steps. A step is about 32.3 mel; 1000 Hz lies near 1000 mel, or 30.9
            // steps, so band 30 is expected.
            const double centre = htkHz(htkMel(12000.0) * double(band + 1) / 101.0);
            if (std::abs(centre - hz) < best) {
                best = std::abs(centre - hz);
                nearest = band;
            }
        }
        EXPECT_EQ(peak, nearest) << hz;
    }
}

// A direct computation in double precision: reflected edges, a plain DFT and
// the triangular bands, for a signal short enough that both edges reflect.
TEST(LuxTtsMelExtractorTest, FramesMatchADirectComputation) {
    std::mt19937 random(7);
    std::uniform_real_distribution<float> uniform(-0.5f, 0.5f);
    std::vector<float> audio(700);
    for (float& sample : audio) sample = uniform(random);
    const auto frames = LuxTtsMelExtractor().extract(audio);
    ASSERT_EQ(frames.size(), 3u);

    const auto n = static_cast<std::ptrdiff_t>(audio.size());
    // Padding by 512 puts the centre of frame t on sample 256 * t. The edge sample is not
    // repeated: index -1 reads sample 1, and index 700 reads 2 * 699 - 700 = 698. One reflection
    // is enough because the signal is longer than 512 samples.
    auto reflected = [&](std::ptrdiff_t position) {
        std::ptrdiff_t index = position - 512;
        if (index < 0) index = -index;
        if (index >= n) index = 2 * (n - 1) - index;
        return double(audio[std::size_t(index)]);
    };
    for (std::size_t t = 0; t < frames.size(); ++t) {
        std::vector<double> magnitude(513);
        for (int k = 0; k < 513; ++k) {
            double re = 0, im = 0;
            for (int i = 0; i < 1024; ++i) {
                // Dividing by 1024 rather than 1023 makes this the periodic Hann window.
                const double w = 0.5 * (1.0 - std::cos(2.0 * std::numbers::pi * i / 1024.0));
                const double x = reflected(std::ptrdiff_t(t) * 256 + i) * w;
                re += x * std::cos(2.0 * std::numbers::pi * k * i / 1024.0);
                im -= x * std::sin(2.0 * std::numbers::pi * k * i / 1024.0);
            }
            magnitude[k] = std::hypot(re, im);
        }
        for (int band = 0; band < 100; ++band) {
            const double top = htkMel(12000.0);
            const double lower = htkHz(top * band / 101.0), centre = htkHz(top * (band + 1) / 101.0),
                         upper = htkHz(top * (band + 2) / 101.0);
            double energy = 0;
            for (int k = 0; k < 513; ++k) {
                const double f = k * 12000.0 / 512.0;
                // Bands weight magnitude, not power, and each triangle peaks at 1 without area
                // normalisation. Outside the triangle one slope is negative, which the outer max
                // turns into zero.
                energy += std::max(0.0, std::min((f - lower) / (centre - lower), (upper - f) / (upper - centre))) *
                          magnitude[k];
            }
            EXPECT_NEAR(frames[t][band], std::log(std::max(energy, 1e-7)), 2e-3) << t << " " << band;
        }
    }
}

} // namespace
} // namespace korvane
