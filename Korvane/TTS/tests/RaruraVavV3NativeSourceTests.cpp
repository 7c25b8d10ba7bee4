/*
 * Checks the native source in both directions: F0 frames to a waveform, and a waveform to
 * magnitudes and phases per frame. Expected values come from closed formulas in double precision,
 * made possible by a plain DFT basis and a few known weights. Each F0 frame yields 300 samples at
 * 24000 per second, and the spectrum takes 20-tap frames five samples apart. The last tests load
 * the same parameters from a JSON file and separate invalid values, which give an input error,
 * from read and decoding failures, which pass through unchanged.
 */
#include "Korvane/TTS/RaruraVav/V3/RaruraVavV3Error.h"
#include "Korvane/TTS/RaruraVav/V3/RaruraVavV3NativeSource.h"
#include "Korvane/TTS/tests/RaruraVavTestSupport.h"
#include "platform/foundation/PosixError.h"
#include "platform/testing/TemporaryDirectory.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cmath>
#include <fstream>
#include <limits>
#include <numbers>
#include <numeric>

namespace korvane {
namespace {

using Source = RaruraVavV3NativeSource;
using testing::expectInvalidInput;

// Noise added to each harmonic before weighting. Its share of the mix is therefore the level times
// the sum of the nine weights.
constexpr float unvoicedNoise = 0.00033333335f;
constexpr float voicedNoise = 0.00003f;

// A plain DFT basis over the 20 taps: bin k of a constant signal c is 20c for
// k = 0 and 0 otherwise.
Source::Parameters dftParameters(std::vector<float> weights = {0.5f, -0.25f, 0.125f, 0.3f, -0.2f, 0.1f, 0.05f, -0.05f,
                                                               0.02f},
                                 float bias = 0.01f) {
    Source::Parameters parameters;
    parameters.linearWeights = std::move(weights);
    parameters.linearBias = bias;
    // Rows are stored one after another, so bin k and tap t sit at k * 20 + t, giving 11 * 20 =
    // 220 values per basis. The minus on the sine follows the forward DFT, and phase expectations
    // depend on it.
    for (int k = 0; k < Source::bins; ++k)
        for (int t = 0; t < Source::taps; ++t) {
            double angle = 2 * std::numbers::pi * k * t / Source::taps;
            parameters.realBasis.push_back(static_cast<float>(std::cos(angle)));
            parameters.imagBasis.push_back(static_cast<float>(-std::sin(angle)));
        }
    return parameters;
}

TEST(RaruraVavV3NativeSourceWaveform, AcceptsOneToFourThousandFiniteFrames) {
    Source source(dftParameters());
    // The upper limit itself is allowed: 4000 frames * 300 samples = 1,200,000.
    EXPECT_EQ(source.waveform(std::vector<float>(4000, 120.0f)).size(), 1'200'000u);

    std::vector<float> withNaN(10, 120.0f);
    withNaN[4] = std::numeric_limits<float>::quiet_NaN();
    std::vector<float> withInfinity(10, 120.0f);
    withInfinity[9] = std::numeric_limits<float>::infinity();
    // One frame too many, no frames, a NaN and an infinity all give the same message.
    for (const auto& f0 : {std::vector<float>(4001, 120.0f), std::vector<float>{}, withNaN, withInfinity})
        expectInvalidInput([&] { source.waveform(f0); }, "Expected 1...4000 finite F0 frames");
}

TEST(RaruraVavV3NativeSourceWaveform, UnvoicedFramesGiveTheConstantNoiseLevel) {
    auto parameters = dftParameters();
    Source source(parameters);
    // The default weights sum to 0.595, so the unvoiced level is tanh(0.01 + 0.00033333 * 0.595),
    // about 0.0102.
    float sum = std::accumulate(parameters.linearWeights.begin(), parameters.linearWeights.end(), 0.0f);
    const float unvoiced = std::tanh(parameters.linearBias + unvoicedNoise * sum);

    // Zero and exactly 10 Hz are both unvoiced: the sines drop out.
    for (float f0 : {0.0f, 10.0f}) {
        auto samples = source.waveform(std::vector<float>(7, f0));
        ASSERT_EQ(samples.size(), 2100u);
        for (float sample : samples) ASSERT_NEAR(sample, unvoiced, 1e-6f) << "f0 " << f0;
    }
    // Just above the threshold the frame is voiced: the noise term shrinks and
    // the harmonics come in, so the level moves off the unvoiced constant.
    auto voiced = source.waveform(std::vector<float>(7, 10.0001f));
    // The level a voiced frame would have if the sines were missing. Differing from it as well
    // proves that the harmonics contribute, not just the smaller noise.
    const float voicedSilence = std::tanh(parameters.linearBias + voicedNoise * sum);
    EXPECT_GT(std::abs(voiced[1000] - unvoiced), 1e-4f);
    EXPECT_GT(std::abs(voiced[1000] - voicedSilence), 1e-4f);
}

TEST(RaruraVavV3NativeSourceWaveform, ASteadyPitchIsAToneAlignedToFrameCentres) {
    // Only the first harmonic, no bias: sample k carries the phase of a
    // 200 Hz tone whose frame j is centred on sample 300j + 150 (a sample off
    // would be 5e-3 away; the tolerance covers the float phase sums).
    Source source(dftParameters({1, 0, 0, 0, 0, 0, 0, 0, 0}, 0.0f));
    const int frames = 12;
    auto samples = source.waveform(std::vector<float>(frames, 200.0f));
    ASSERT_EQ(samples.size(), static_cast<std::size_t>(frames * 300));
    // The first and last 150 samples are skipped: they lie outside the outermost frame centres,
    // where there is no second frame to interpolate with. A step of 7 against a period of 120
    // samples visits many different phases.
    for (int k = 150; k < frames * 300 - 150; k += 7) {
        // The phase of a frame is its running sum including that frame. For frame 0 this is 300
        // samples' worth, reached at the centre 149.5, and 149.5 + 150.5 = 300.
        double phase = 2 * std::numbers::pi * 200.0 * (k + 150.5) / 24000.0;
        double expected = std::tanh(0.1 * std::sin(phase) + voicedNoise);
        ASSERT_NEAR(samples[static_cast<std::size_t>(k)], expected, 1e-4) << "sample " << k;
    }
}

TEST(RaruraVavV3NativeSourceWaveform, OneFrameHoldsItsFramePhaseForEverySample) {
    auto parameters = dftParameters();
    Source source(parameters);
    auto samples = source.waveform({137.0f});
    ASSERT_EQ(samples.size(), 300u);
    double mix = parameters.linearBias;
    for (int h = 1; h <= 9; ++h) {
        // With a single frame there is nothing to interpolate, so each sample has the phase at the
        // end of that frame: 137 * 300 / 24000 = 1.7125 turns for the first harmonic, and h times
        // that for harmonic h.
        double phase = 2 * std::numbers::pi * 137.0 * h / 24000.0 * 300.0;
        mix += parameters.linearWeights[static_cast<std::size_t>(h - 1)] * (0.1 * std::sin(phase) + voicedNoise);
    }
    for (float sample : samples) ASSERT_NEAR(sample, std::tanh(mix), 2e-5);
}

TEST(RaruraVavV3NativeSourceSpectrum, FramesAreEveryFifthSampleOfTheExtendedSignal) {
    Source source(dftParameters());
    struct Case {
        std::size_t samples;
        std::size_t frames;
    };
    // The frame count is samples / 5 + 1 in whole numbers: 4 gives 1, 5 gives 2 and 600 gives 121.
    // Each frame has 22 values, 11 magnitudes and 11 phases.
    for (Case c : {Case{1, 1}, Case{4, 1}, Case{5, 2}, Case{600, 121}})
        EXPECT_EQ(source.spectrum(std::vector<float>(c.samples, 0.25f)).size(), 22 * c.frames) << c.samples;

    std::vector<float> withNaN(20, 0.1f);
    withNaN[3] = std::numeric_limits<float>::quiet_NaN();
    for (const auto& waveform : {std::vector<float>{}, withNaN})
        expectInvalidInput([&] { source.spectrum(waveform); }, "Expected finite nonempty waveform");
}

TEST(RaruraVavV3NativeSourceSpectrum, ReadsMagnitudeAndPhasePerBin) {
    Source source(dftParameters());
    // A constant signal (extended by its own edges) is pure DC: bin 0 holds
    // 20c with phase 0, or phase pi when negative; other bins only the floor.
    for (float level : {0.25f, -0.25f}) {
        auto values = source.spectrum(std::vector<float>(10, level));
        // 10 samples give 10 / 5 + 1 = 3 frames. Values are stored by row, so row r of frame l is
        // at r * frames + l: rows 0 to 10 hold magnitudes and rows 11 to 21 phases.
        const std::size_t frames = 3;
        ASSERT_EQ(values.size(), 22 * frames);
        for (std::size_t l = 0; l < frames; ++l) {
            EXPECT_NEAR(values[l], 20 * std::abs(level), 1e-5);
            // For a negative level the phase must be plus pi, sign included. The tone check below
            // compares absolute values instead.
            EXPECT_NEAR(values[11 * frames + l], level > 0 ? 0.0 : std::numbers::pi, 1e-6);
            for (std::size_t k = 1; k < 11; ++k) EXPECT_NEAR(values[k * frames + l], 0.0, 1e-5) << "bin " << k;
        }
    }
    // A cosine at bin 2 of the 20-tap frame: magnitude 10 there, and the
    // phase advances by 2 * 2pi * 5 / 20 = pi per hop.
    std::vector<float> tone(200);
    for (std::size_t n = 0; n < tone.size(); ++n)
        tone[n] = static_cast<float>(std::cos(2 * std::numbers::pi * 2 * static_cast<double>(n) / 20));
    auto values = source.spectrum(tone);
    const std::size_t frames = 41;
    ASSERT_EQ(values.size(), 22 * frames);
    // The outer three frames at each end are left out, because windows there can take in the
    // repeated edge samples, which do not continue the cosine.
    for (std::size_t l = 3; l < frames - 3; ++l) {
        EXPECT_NEAR(values[2 * frames + l], 10.0, 1e-3) << "frame " << l;
        EXPECT_NEAR(values[1 * frames + l], 0.0, 1e-3);
        // Row 13 is the phase of bin 2. It alternates between 0 and pi; the absolute value is
        // taken because rounding can turn pi into minus pi.
        EXPECT_NEAR(std::abs(values[13 * frames + l]), l % 2 == 0 ? 0.0 : std::numbers::pi, 1e-3);
    }
    // Silence keeps the magnitude at the floor instead of zero.
    auto silent = source.spectrum(std::vector<float>(5, 0.0f));
    // The floor is added under the root, so silence reads about 1e-7.
    EXPECT_FLOAT_EQ(silent[0], std::sqrt(1e-14f));
}

TEST(RaruraVavV3NativeSourceSpectrum, FirstAndLastBinsIgnoreTheirImaginaryRows) {
    auto parameters = dftParameters();
    std::vector<float> waveform(123);
    // A sine that does not fit the 20-tap frame spreads over the bins, so a change in a basis row
    // has something to act on.
    for (std::size_t n = 0; n < waveform.size(); ++n) waveform[n] = std::sin(0.37f * static_cast<float>(n)) * 0.4f;
    auto before = Source(parameters).spectrum(waveform);

    auto changed = parameters;
    // Overwrites the imaginary rows of bins 0 and 10. For a real signal over 20 taps these bins
    // have no imaginary part, so the result must stay exactly equal, not merely close.
    for (int t = 0; t < 20; ++t) {
        changed.imagBasis[static_cast<std::size_t>(t)] = 3.0f + static_cast<float>(t);
        changed.imagBasis[static_cast<std::size_t>(10 * 20 + t)] = -1.5f * static_cast<float>(t);
    }
    EXPECT_EQ(Source(changed).spectrum(waveform), before);

    // The same change in a middle bin does show.
    changed = parameters;
    // Shows that the equality above is a real test: one changed value in row 5 is enough to alter
    // the output.
    changed.imagBasis[5 * 20 + 3] += 1.0f;
    EXPECT_NE(Source(changed).spectrum(waveform), before);
}

class RaruraVavV3NativeSourceFile : public ::testing::Test {
protected:
    std::filesystem::path write(const nlohmann::json& document) {
        auto path = directory / "native-source.json";
        // The stream is a temporary, closed at the end of this statement, so the file is complete
        // before its path is returned.
        std::ofstream(path) << document.dump();
        return path;
    }
    // Writes the four keys that are read, plus one more that loading must ignore.
    static nlohmann::json document(const Source::Parameters& parameters) {
        return {{"linear_weights", parameters.linearWeights},
                {"linear_bias", parameters.linearBias},
                {"real_basis", parameters.realBasis},
                {"imag_basis", parameters.imagBasis},
                {"comment", "ignored"}};
    }
    platform::testing::TemporaryDirectory directory;
};

TEST_F(RaruraVavV3NativeSourceFile, LoadsTheFourKeys) {
    auto parameters = dftParameters();
    Source source(write(document(parameters)));
    // Exact comparison works because the JSON text keeps enough digits for each float to come back
    // unchanged.
    EXPECT_EQ(source.parameters().linearWeights, parameters.linearWeights);
    EXPECT_EQ(source.parameters().linearBias, parameters.linearBias);
    EXPECT_EQ(source.parameters().realBasis, parameters.realBasis);
    EXPECT_EQ(source.parameters().imagBasis, parameters.imagBasis);
}

TEST_F(RaruraVavV3NativeSourceFile, RejectsWrongSizesAndNonFiniteValues) {
    // One weight too few, one basis value too many, a NaN and an infinite bias: size and
    // finiteness are both checked when parameters are passed in directly.
    auto eightWeights = dftParameters();
    eightWeights.linearWeights.pop_back();
    auto longBasis = dftParameters();
    longBasis.imagBasis.push_back(0);
    auto nanBasis = dftParameters();
    nanBasis.realBasis[17] = std::numeric_limits<float>::quiet_NaN();
    auto infiniteBias = dftParameters();
    infiniteBias.linearBias = std::numeric_limits<float>::infinity();
    for (const auto& parameters : {eightWeights, longBasis, nanBasis, infiniteBias})
        expectInvalidInput([&] { Source{parameters}; }, "Invalid native source parameters");

    // Through the file: a value beyond single precision becomes infinite.
    auto json = document(dftParameters());
    // JSON has no literal for infinity, so a file can bring one in only through a number like
    // this: 1e39 is valid JSON but exceeds the float maximum of about 3.4e38.
    json["linear_weights"][2] = 1e39;
    expectInvalidInput([&] { Source{write(json)}; }, "Invalid native source parameters");
    json = document(eightWeights);
    expectInvalidInput([&] { Source{write(json)}; }, "Invalid native source parameters");
}

TEST_F(RaruraVavV3NativeSourceFile, PassesReadAndDecodingErrorsOn) {
    // A missing file, a missing key, a string where a number belongs and truncated text each keep
    // their own exception type. Callers can tell them apart from the input error for bad values.
    EXPECT_THROW(Source{directory / "absent.json"}, platform::foundation::PosixError);

    auto json = document(dftParameters());
    json.erase("linear_bias");
    EXPECT_THROW(Source{write(json)}, nlohmann::json::out_of_range);
    json = document(dftParameters());
    json["real_basis"][0] = "0.5";
    EXPECT_THROW(Source{write(json)}, nlohmann::json::type_error);
    std::ofstream(directory / "broken.json") << "{\"linear_weights\": [1,";
    EXPECT_THROW(Source{directory / "broken.json"}, nlohmann::json::parse_error);
}

} // namespace
} // namespace korvane
