/*
 * Checks the mel front end against a second implementation written out here in plain double
 * arithmetic. A synthetic sweep goes through compute, and the resulting rows are compared with the
 * reference pipeline or with values that follow from the formula, such as ±1/√2 for two normalised
 * frames. The tests start from the model's settings and change a few fields on a copy. Others pin
 * down the window, the filter bank, the refused settings and the fitting of rows to the encoder
 * length.
 */
#include "Korvane/ASR/Cohere/CohereAsrConfig.h"
#include "Korvane/ASR/Cohere/CohereAsrError.h"
#include "Korvane/ASR/Cohere/CohereMelSpectrogram.h"

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <numbers>
#include <vector>

namespace {

using korvane::CohereAsrConfig;
using korvane::CohereAsrError;
using korvane::CohereMelSpectrogram;
using Config = CohereMelSpectrogram::Config;
using Rows = std::vector<std::vector<float>>;

// The 400-sample window is no power of two, so the transform runs on 512 points with zeros around
// the window. logZeroGuard is added to the energy before the logarithm, so a silent band gives a
// finite value.
Config cohereConfig() {
    using Mel = CohereAsrConfig::MelSpec;
    return Config{.sampleRate = CohereAsrConfig::sampleRate,
                  .winLength = 400,
                  .hopLength = Mel::hopLength,
                  .nMels = Mel::nMels,
                  .fMin = Mel::fMin,
                  .fMax = Mel::fMax,
                  .preemph = Mel::preemphasis,
                  .magPower = 2.0f,
                  .logZeroGuard = 5.9604645e-8f,
                  .cmvnEpsilon = 1e-5f};
}

// Works on its own copy, so a caller can derive several settings from one.
Config withWindow(Config config, std::int64_t winLength) {
    config.winLength = winLength;
    return config;
}

// A sweep from 100 Hz to 7 kHz over a faint hiss, so that every mel band
// carries some energy and the logarithm stays well away from its guard.
std::vector<float> chirp(std::size_t count) {
    std::vector<float> samples(count);
    // The fixed seed gives the same samples on each run.
    std::uint32_t noise = 12345;
    // With count 0 the duration is 0, but the division by it sits inside the loop, which then does
    // not run.
    const double seconds = static_cast<double>(count) / 16000.0;
    for (std::size_t i = 0; i < count; ++i) {
        const double t = static_cast<double>(i) / 16000.0;
        // Integral of a frequency that climbs linearly by 6900 Hz over the whole clip, hence the 2
        // in the divisor. The sweep is stretched to the clip's length, so chirp(160) is not the
        // beginning of chirp(320).
        const double phase = 2.0 * std::numbers::pi * (100.0 * t + (6900.0 / (2.0 * seconds)) * t * t);
        // The generator relies on unsigned arithmetic wrapping at 2^32. Its top 24 bits become a
        // fraction from 0 up to 1, then hiss between −0.005 and 0.005.
        noise = noise * 1664525u + 1013904223u;
        const double hiss = (static_cast<double>(noise >> 8) / 16777216.0 - 0.5) * 0.01;
        samples[i] = static_cast<float>(0.5 * std::sin(phase) + hiss);
    }
    return samples;
}

// The whole front end again in double precision with a direct DFT.
double hzToMel(double hz) {
    // Both branches give mel 15 at 1000 Hz. Below it 200 Hz make 3 mels; above it 27 mels span a
    // factor of 6.4, so 6400 Hz is mel 42.
    return hz < 1000.0 ? hz * 3.0 / 200.0 : 15.0 + std::log(hz / 1000.0) * 27.0 / std::log(6.4);
}
double melToHz(double mel) {
    // Inverse of hzToMel, so it switches branch at mel 15: mel 3 gives 200 Hz and mel 42 gives
    // 6400 Hz.
    return mel < 15.0 ? mel * 200.0 / 3.0 : 1000.0 * std::exp((mel - 15.0) * std::log(6.4) / 27.0);
}

std::vector<std::vector<double>> referenceFilter(const Config& config, std::int64_t nFFT) {
    const std::size_t bins = static_cast<std::size_t>(nFFT / 2 + 1);
    const std::size_t mels = static_cast<std::size_t>(config.nMels);
    const double low = hzToMel(config.fMin);
    const double high = hzToMel(config.fMax);
    // Filter m takes edges m, m + 1 and m + 2 as lower end, centre and upper end, so neighbours
    // overlap and 128 filters need 130 edges. The edges are evenly spaced in mels, not in hertz.
    std::vector<double> edges(mels + 2);
    for (std::size_t i = 0; i < edges.size(); ++i)
        edges[i] = melToHz(low + static_cast<double>(i) * (high - low) / static_cast<double>(mels + 1));
    std::vector<std::vector<double>> filter(mels, std::vector<double>(bins, 0.0));
    for (std::size_t m = 0; m < mels; ++m) {
        const double l = edges[m], c = edges[m + 1], u = edges[m + 2];
        for (std::size_t k = 0; k < bins; ++k) {
            const double f = static_cast<double>(k) * static_cast<double>(config.sampleRate) / nFFT;
            const double rising = (f - l) / (c - l);
            const double falling = (u - f) / (u - c);
            // The smaller slope forms the triangle; outside it one slope is negative, which the
            // maximum turns into 0. The factor 2 / (u − l) gives each triangle an area of 1 over
            // frequency, so wider filters peak lower.
            filter[m][k] = std::max(0.0, std::min(rising, falling)) * 2.0 / (u - l);
        }
    }
    return filter;
}

// Takes the samples through pre-emphasis, padding, window, transform, filter bank, logarithm and
// normalisation in that order. The result is indexed by band, then by frame.
std::vector<std::vector<double>> referenceFeatures(const Config& config, const std::vector<float>& audio) {
    // Smallest power of two that holds the window: 400 gives 512, and 512 stays 512.
    std::int64_t nFFT = 2;
    while (nFFT < config.winLength) nFFT *= 2;
    const std::size_t n = audio.size();
    std::vector<double> y(audio.begin(), audio.end());
    // Each sample loses a share of its unfiltered predecessor, which is why the right side reads
    // audio and not y. Sample 0 has no predecessor and stays as it is; empty audio skips the loop.
    if (config.preemph != 0.0f)
        for (std::size_t i = n; i-- > 1;) y[i] = audio[i] - static_cast<double>(config.preemph) * audio[i - 1];
    const std::size_t half = static_cast<std::size_t>(nFFT / 2);
    // Half a transform of zeros on either side centres frame t on sample t × hop and lets the last
    // valid frame read a full transform without leaving the buffer.
    std::vector<double> padded(n + 2 * half, 0.0);
    std::copy(y.begin(), y.end(), padded.begin() + static_cast<std::ptrdiff_t>(half));
    std::vector<double> window(static_cast<std::size_t>(nFFT), 0.0);
    // Integer halving puts an odd spare zero on the right: 401 samples in 512 leave 111 zeros, 55
    // before the window and 56 after it.
    const std::size_t offset = static_cast<std::size_t>((nFFT - config.winLength) / 2);
    // Dividing by winLength − 1 makes the window symmetric with 0 at both ends; a window of one
    // sample would divide by zero.
    for (std::int64_t i = 0; i < config.winLength; ++i)
        window[offset + static_cast<std::size_t>(i)] =
            0.5 * (1.0 - std::cos(2.0 * std::numbers::pi * static_cast<double>(i) / (config.winLength - 1)));
    const auto filter = referenceFilter(config, nFFT);
    // One frame more than there are whole hops: 4000 samples at hop 160 give 26 frames, 25 of them
    // valid. The count is at least 1, so the unsigned subtraction below cannot wrap.
    const std::size_t frames = n / static_cast<std::size_t>(config.hopLength) + 1;
    const std::size_t valid = frames - 1;
    std::vector<std::vector<double>> mel(filter.size(), std::vector<double>(frames, 0.0));
    // The last frame is not visited and keeps the zeros that mel was created with.
    for (std::size_t t = 0; t < valid; ++t) {
        std::vector<double> spectrum(half + 1);
        // The spectrum of real input is mirrored, so bins 0 to nFFT / 2 hold all of it.
        for (std::size_t k = 0; k <= half; ++k) {
            std::complex<double> sum = 0.0;
            for (std::size_t i = 0; i < static_cast<std::size_t>(nFFT); ++i)
                sum += padded[t * static_cast<std::size_t>(config.hopLength) + i] * window[i] *
                       std::polar(1.0, -2.0 * std::numbers::pi * static_cast<double>(k * i) / nFFT);
            spectrum[k] = std::pow(std::abs(sum), static_cast<double>(config.magPower));
        }
        for (std::size_t m = 0; m < filter.size(); ++m) {
            double energy = 0.0;
            for (std::size_t k = 0; k <= half; ++k) energy += filter[m][k] * spectrum[k];
            mel[m][t] = std::log(energy + config.logZeroGuard);
        }
    }
    // The variance divides by valid − 1, which is 0 for one frame and would wrap for none, so such
    // rows are returned without normalisation.
    if (valid < 2) return mel;
    for (auto& row : mel) {
        double mean = 0.0, squares = 0.0;
        for (std::size_t t = 0; t < valid; ++t) mean += row[t] / static_cast<double>(valid);
        for (std::size_t t = 0; t < valid; ++t) squares += (row[t] - mean) * (row[t] - mean);
        // The epsilon joins the deviation after the root, so a row of equal values divides 0 by
        // 1e-5 and not by 0.
        const double sigma = std::sqrt(squares / static_cast<double>(valid - 1)) + config.cmvnEpsilon;
        for (std::size_t t = 0; t < valid; ++t) row[t] = (row[t] - mean) / sigma;
    }
    return mel;
}

// Returns void because gtest's fatal assertions need that; they leave this function, not the
// calling test.
void expectRowsOf(const Rows& mel, std::size_t rows, std::size_t frames) {
    ASSERT_EQ(mel.size(), rows);
    for (const auto& row : mel) ASSERT_EQ(row.size(), frames);
}

TEST(CohereMelSpectrogram, ThirtyFiveSecondsGiveOneFrameMoreThanCarriesAudio) {
    const CohereMelSpectrogram front(cohereConfig());
    // 560000 samples divided by the hop of 160 are 3500 whole hops, so the extra frame has index
    // 3500.
    const auto output = front.compute(chirp(560000));
    EXPECT_EQ(output.validFrames, 3500);
    expectRowsOf(output.mel, 128, 3501);
    // The shape and the zero last frame would also fit an output of nothing but zeros, so one
    // value has to differ.
    bool anyNonZero = false;
    for (const auto& row : output.mel) {
        EXPECT_EQ(row[3500], 0.0f);
        for (std::size_t t = 0; t < 3500; ++t) anyNonZero = anyNonZero || row[t] != 0.0f;
    }
    EXPECT_TRUE(anyNonZero);
    EXPECT_EQ(front.validFrameCount(560000), 3500);
    // 159 samples are one short of a hop. Plain division would turn −480 into −3, so a negative
    // count must be raised to 0.
    EXPECT_EQ(front.validFrameCount(159), 0);
    EXPECT_EQ(front.validFrameCount(-480), 0);
}

TEST(CohereMelSpectrogram, InputsWithoutAWholeHopGiveZeroFramesOnly) {
    const CohereMelSpectrogram front(cohereConfig());
    for (const std::size_t count : {std::size_t{0}, std::size_t{1}, std::size_t{159}}) {
        SCOPED_TRACE(count);
        const auto output = front.compute(chirp(count));
        EXPECT_EQ(output.validFrames, 0);
        // Comparing the whole matrix checks shape and content together: 128 rows, each a single
        // zero.
        EXPECT_EQ(output.mel, Rows(128, std::vector<float>(1, 0.0f)));
    }
}

TEST(CohereMelSpectrogram, NormalisesOnlyFromTwoValidFramesOn) {
    const CohereMelSpectrogram front(cohereConfig());
    // One valid frame keeps its raw logarithm.
    const auto single = front.compute(chirp(160));
    EXPECT_EQ(single.validFrames, 1);
    expectRowsOf(single.mel, 128, 2);
    for (const auto& row : single.mel) {
        EXPECT_TRUE(std::isfinite(row[0]));
        EXPECT_NE(row[0], 0.0f);
        EXPECT_EQ(row[1], 0.0f);
    }
    // Two valid frames of different values become ±1/√2 with the (n − 1)
    // variance.
    const auto pair = front.compute(chirp(320));
    // Two values lie at +d and −d from their mean, and with divisor 1 the deviation is d√2, so
    // each becomes d / (d√2) = 0.7071 in size. The tolerance leaves room for the epsilon in the
    // divisor.
    EXPECT_EQ(pair.validFrames, 2);
    for (const auto& row : pair.mel) {
        EXPECT_NEAR(std::abs(row[0]), std::sqrt(0.5), 1e-2);
        EXPECT_FLOAT_EQ(row[0], -row[1]);
        EXPECT_EQ(row[2], 0.0f);
    }
}

// Silence gives the same logarithm in all ten valid frames. The comparison is exact, so the mean
// has to hit that value exactly: a rounding remainder would be divided by 1e-5 and grow 100000
// times.
TEST(CohereMelSpectrogram, RowOfEqualValidFramesNormalisesToZero) {
    const CohereMelSpectrogram front(cohereConfig());
    const auto output = front.compute(std::vector<float>(1600, 0.0f));
    EXPECT_EQ(output.validFrames, 10);
    EXPECT_EQ(output.mel, Rows(128, std::vector<float>(11, 0.0f)));
}

TEST(CohereMelSpectrogram, FeaturesMatchADoublePrecisionDirectTransform) {
    struct Case {
        const char* name;
        Config config;
    };
    // A 512-sample window fills its transform, so this setting has no zeros around the window. It
    // also swaps the power spectrum for magnitudes and narrows the band range, so none of these
    // can be fixed values in the front end.
    Config plain = withWindow(cohereConfig(), 512);
    plain.preemph = 0.0f;
    plain.magPower = 1.0f;
    plain.nMels = 40;
    plain.fMin = 60.0f;
    plain.fMax = 7600.0f;
    const Case cases[] = {{"the model's settings", cohereConfig()}, {"magnitudes, no pre-emphasis", plain}};
    // A single valid frame is not normalised, so its values also show the
    // scale of the spectrum (unhalved, raised to the power), which
    // normalisation would cancel.
    for (const std::size_t count : {std::size_t{4000}, std::size_t{160}}) {
        const auto audio = chirp(count);
        for (const auto& [name, config] : cases) {
            SCOPED_TRACE(std::string(name) + ", " + std::to_string(count) + " samples");
            const auto output = CohereMelSpectrogram(config).compute(audio);
            const auto expected = referenceFeatures(config, audio);
            // 4000 samples give 26 frames and 160 give 2, the zero frame at the end included.
            const std::size_t frames = count / 160 + 1;
            ASSERT_EQ(output.validFrames, static_cast<std::int64_t>(frames - 1));
            expectRowsOf(output.mel, static_cast<std::size_t>(config.nMels), frames);
            // Keeps the largest deviation over all bands and frames, so one assertion covers the
            // matrix.
            double worst = 0.0;
            for (std::size_t m = 0; m < expected.size(); ++m)
                for (std::size_t t = 0; t < frames; ++t)
                    worst = std::max(worst, std::abs(output.mel[m][t] - expected[m][t]));
            EXPECT_LT(worst, 1e-3);
        }
    }
}

TEST(CohereMelSpectrogram, PreEmphasisKeepsTheFirstSampleAndSubtractsFromTheRest) {
    const auto audio = chirp(1000);
    std::vector<float> emphasised(audio.size());
    emphasised[0] = audio[0];
    // The outputs below are compared for exact equality, so the factor has to match the configured
    // one and the arithmetic has to stay in float.
    for (std::size_t i = 1; i < audio.size(); ++i) emphasised[i] = audio[i] - 0.97f * audio[i - 1];
    Config off = cohereConfig();
    off.preemph = 0.0f;
    EXPECT_EQ(CohereMelSpectrogram(cohereConfig()).compute(audio), CohereMelSpectrogram(off).compute(emphasised));
    // Shows that the emphasis changes the result at all; outputs that did not depend on the
    // samples would pass the equality above.
    EXPECT_NE(CohereMelSpectrogram(cohereConfig()).compute(audio), CohereMelSpectrogram(off).compute(audio));
}

TEST(CohereMelSpectrogram, WindowIsASymmetricHannCentredInThePowerOfTwoFrame) {
    struct Case {
        std::int64_t winLength;
        std::int64_t nFFT;
        std::size_t leftZeros;
    };
    // An odd remainder leaves the shorter side on the left: 513 in 1024 spares 511 zeros, 255
    // before and 256 after. A window of 2, the smallest accepted, consists of its two zero ends.
    for (const auto& [winLength, nFFT, leftZeros] :
         {Case{400, 512, 56}, Case{401, 512, 55}, Case{512, 512, 0}, Case{513, 1024, 255}, Case{2, 2, 0}}) {
        SCOPED_TRACE(winLength);
        const CohereMelSpectrogram front(withWindow(cohereConfig(), winLength));
        EXPECT_EQ(front.nFFT(), nFFT);
        const auto& window = front.paddedWindow();
        ASSERT_EQ(window.size(), static_cast<std::size_t>(nFFT));
        for (std::size_t i = 0; i < window.size(); ++i) {
            const bool inside = i >= leftZeros && i < leftZeros + static_cast<std::size_t>(winLength);
            const double expected =
                inside ? 0.5 * (1.0 - std::cos(2.0 * std::numbers::pi * static_cast<double>(i - leftZeros) /
                                               static_cast<double>(winLength - 1)))
                       : 0.0;
            ASSERT_NEAR(window[i], expected, 1e-6) << "at " << i;
        }
        EXPECT_EQ(front.melFilter().size(), 128u);
        EXPECT_EQ(front.melFilter()[0].size(), static_cast<std::size_t>(nFFT / 2 + 1));
    }
}

TEST(CohereMelSpectrogram, RefusesFramingsThatCannotProduceFrames) {
    struct Case {
        Config config;
        std::string description;
    };
    // A hop of 0 would divide by zero when frames are counted, and a window of 1 would do so in
    // the Hann formula.
    Config noHop = cohereConfig();
    noHop.hopLength = 0;
    const Case cases[] = {
        {noHop, "Invalid input: Mel front end needs a hop of at least 1 sample, got 0"},
        {withWindow(cohereConfig(), 1), "Invalid input: Mel front end needs a window of at least 2 samples, got 1"},
        {withWindow(cohereConfig(), -400),
         "Invalid input: Mel front end needs a window of at least 2 samples, got -400"},
    };
    for (const auto& [config, description] : cases) {
        try {
            CohereMelSpectrogram front(config);
            // Reached only if the constructor did not throw; it records the failure and lets the
            // remaining cases run.
            ADD_FAILURE() << "built " << description;
        } catch (const CohereAsrError& error) {
            EXPECT_EQ(error.kind(), CohereAsrError::Kind::invalidInput);
            EXPECT_EQ(error.errorDescription(), description);
        }
    }
}

TEST(CohereMelSpectrogram, WindowTooLongForAnFftFailsBeforeAllocatingIt) {
    try {
        // One sample more than 2^31 pushes the transform to 2^32 points. The shift starts from a
        // 64-bit 1 because the result does not fit a 32-bit int.
        CohereMelSpectrogram front(withWindow(cohereConfig(), (std::int64_t{1} << 31) + 1));
        ADD_FAILURE() << "built an FFT of 2^32 points";
    } catch (const CohereMelSpectrogram::SetupError& error) {
        EXPECT_STREQ(error.what(), "vDSP.FFT setup failed for n=4294967296");
    }
}

TEST(CohereMelSpectrogram, SlaneyFilterBankAtSixteenKilohertz) {
    const Config config = cohereConfig();
    const CohereMelSpectrogram front(config);
    const auto& filter = front.melFilter();
    // 512 is the transform length for the 400-sample window; it gives 257 bins, 31.25 Hz apart.
    const auto expected = referenceFilter(config, 512);
    ASSERT_EQ(filter.size(), 128u);
    for (std::size_t m = 0; m < filter.size(); ++m) {
        ASSERT_EQ(filter[m].size(), 257u);
        for (std::size_t k = 0; k < 257; ++k) {
            ASSERT_GE(filter[m][k], 0.0f) << "filter " << m << " bin " << k;
            ASSERT_NEAR(filter[m][k], expected[m][k], 2e-6) << "filter " << m << " bin " << k;
        }
    }
    // The first filter rises from 0 Hz (bin 0 is its lower edge, 31.25 Hz
    // already lies inside); the last falls to 8000 Hz, bin 256, where single
    // precision leaves it a few parts in a million of its peak.
    EXPECT_EQ(filter[0][0], 0.0f);
    EXPECT_GT(filter[0][1], 0.0f);
    EXPECT_GT(filter[127][255], 1e-4f);
    EXPECT_LT(filter[127][256], 1e-6f);
}

TEST(CohereMelSpectrogram, BinOnAFilterCentreWeighsTwoOverTheFilterWidth) {
    // Below 1 kHz the scale is linear: edges every 31.25 Hz, on the bins.
    Config config = cohereConfig();
    // Three filters up to 125 Hz need five edges: 0, 31.25, 62.5, 93.75 and 125 Hz. Filter m
    // therefore starts on bin m, peaks on bin m + 1 and ends on bin m + 2.
    config.nMels = 3;
    config.fMax = 125.0f;
    const CohereMelSpectrogram front(config);
    const auto& filter = front.melFilter();
    for (std::size_t m = 0; m < 3; ++m) {
        SCOPED_TRACE(m);
        // Each filter is 62.5 Hz wide, so its peak is 2 / 62.5 = 0.032. Bins on an edge may keep a
        // rounding remainder, while bin m + 3 lies a whole bin outside and must be exactly 0.
        EXPECT_NEAR(filter[m][m + 1], 2.0 / 62.5, 1e-6);
        EXPECT_NEAR(filter[m][m], 0.0, 1e-6);
        EXPECT_NEAR(filter[m][m + 2], 0.0, 1e-6);
        EXPECT_EQ(filter[m][m + 3], 0.0f);
    }
}

TEST(CohereMelSpectrogram, PadOrTruncateFitsEveryRowToTheEncoderLength) {
    struct Case {
        const char* name;
        Rows mel;
        std::int64_t validFrames;
        Rows expected;
        std::int64_t featureLength;
    };
    // Each value tells its position, and a different start tells the rows apart, so a cut at the
    // wrong end or a swapped row shows up.
    auto ramp = [](std::size_t count, float start) {
        std::vector<float> row(count);
        for (std::size_t i = 0; i < count; ++i) row[i] = start + static_cast<float>(i);
        return row;
    };
    auto withZeros = [](std::vector<float> row, std::size_t zeros) {
        row.insert(row.end(), zeros, 0.0f);
        return row;
    };
    // The feature length is the valid count capped at 3500, whatever the rows hold, except that no
    // rows give 0. Cutting does not fill a row that is already short: 10 frames stay 10 beside a
    // row cut from 3502.
    const Case cases[] = {
        {"3501 frames lose the last", {ramp(3501, 0), ramp(3501, 1)}, 3500, {ramp(3500, 0), ramp(3500, 1)}, 3500},
        {"valid frames beyond the length are capped", {ramp(3501, 0)}, 3501, {ramp(3500, 0)}, 3500},
        {"100 frames gain 3400 zeros",
         {ramp(100, 0), ramp(100, 7)},
         100,
         {withZeros(ramp(100, 0), 3400), withZeros(ramp(100, 7), 3400)},
         100},
        {"exact length unchanged", {ramp(3500, 2)}, 3499, {ramp(3500, 2)}, 3499},
        {"a shorter row stays when cutting", {ramp(3502, 0), ramp(10, 0)}, 3500, {ramp(3500, 0), ramp(10, 0)}, 3500},
        {"empty", {}, 3500, {}, 0},
    };
    for (const auto& [name, mel, validFrames, expected, featureLength] : cases) {
        SCOPED_TRACE(name);
        const auto fitted = CohereMelSpectrogram::padOrTruncate(mel, validFrames, 3500);
        EXPECT_EQ(fitted.mel, expected);
        EXPECT_EQ(fitted.featureLength, featureLength);
    }
}

} // namespace
