/*
 * Checks the log-mel front end in three ways: fixed facts about frame counts, padding and layout,
 * exact comparisons between its own call paths, and a slow double-precision computation written
 * separately. Settings bundles constructor arguments, so a test can copy a preset, change one
 * field and build the object from it. Reference takes the same Settings and recomputes both
 * analyses: the centred, pre-emphasised one behind the flat calls, and the unpadded one behind
 * compute. The synthetic signals are seeded or purely arithmetic, so each run sees the same input.
 * Exact equality is asked for where both sides should do the same float arithmetic, and a
 * tolerance where precision differs.
 */
#include "Korvane/Audio/AudioMelSpectrogram.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <numbers>
#include <random>
#include <stdexcept>
#include <vector>

using korvane::AudioMelSpectrogram;
using PaddingMode = AudioMelSpectrogram::PaddingMode;
using LogFloorMode = AudioMelSpectrogram::LogFloorMode;

namespace {

// Compared with exact equality in the silence tests: zero energy plus the floor is the floor
// itself, so the result must be this very float.
const float logOfStandardFloor = std::log(0x1p-24f); // about -16.6355

// Filled by position in the presets, so the field order is part of their meaning: a reordering
// that still compiles would silently swap values such as hop and win.
struct Settings {
    int sampleRate;
    int nMels;
    int nFFT;
    int hop;
    int win;
    float preemph;
    int padTo;
    float logFloor;
    LogFloorMode mode;
    bool periodic;

    // The two empty optionals leave the window and the filterbank to the class; supplied ones are
    // tested separately.
    AudioMelSpectrogram make() const {
        return AudioMelSpectrogram(sampleRate, nMels, nFFT, hop, win, preemph, padTo, logFloor, mode, periodic,
                                   std::nullopt, std::nullopt);
    }
};

// A window of 400 samples inside a transform of 512 gives 257 bins, a hop of 160 is 10 ms at 16
// kHz, and a padTo of 1 adds no frames. The window being shorter than the transform matters to
// several tests, because the flat path then centres it, 56 samples in.
const Settings standard{16000, 128, 512, 160, 400, 0.97f, 1, 0x1p-24f, LogFloorMode::additive, false};
// The shape of the diarizer that takes its sizes from model metadata.
const Settings alternative{8000, 23, 200, 80, 200, 0.0f, 1, 1e-10f, LogFloorMode::clamped, true};

// Broadband noise with a tone on top, and a stretch of exact silence in the
// middle.
std::vector<float> testSignal(std::size_t count, int sampleRate) {
    // The seed makes runs repeatable, but the standard leaves the algorithm of normal_distribution
    // to the library. Tests should therefore compare computations on this signal and not store its
    // values.
    std::mt19937 generator(1234);
    std::normal_distribution<float> noise(0.0f, 0.3f);
    std::vector<float> samples(count);
    for (std::size_t n = 0; n < count; ++n) {
        const double t = static_cast<double>(n) / sampleRate;
        samples[n] = static_cast<float>(0.1 * std::sin(2 * std::numbers::pi * 440 * t)) + noise(generator);
    }
    // Silences the samples from 40% up to 60%: for 16000 samples, 6400 to 9599. Frames lying
    // wholly inside carry no energy, which brings the log floor into the comparisons.
    std::fill(samples.begin() + static_cast<std::ptrdiff_t>(count * 4 / 10),
              samples.begin() + static_cast<std::ptrdiff_t>(count * 6 / 10), 0.0f);
    return samples;
}

// Clicks farther apart than any window, so each frame sees at most one: its
// spectrum is smooth, with no bin far below the others.
std::vector<float> clickTrain(std::size_t count) {
    std::vector<float> samples(count, 0.0f);
    // Pre-emphasis turns a click at n into 0.8 there and -0.776 at n + 1. The next click, at n +
    // 401, lies 400 samples after that echo, just outside a 400-sample window; a spacing of 400
    // could let one frame see both.
    for (std::size_t n = 380; n < count; n += 401) samples[n] = 0.8f;
    return samples;
}

// An independent computation in double precision: exact Slaney constants, a
// direct DFT, no shared code with the class under test. Only the window is
// single precision, because its defining formula is: near the edges 1 - cos
// cancels, and the float window differs from the exact one by up to 1e-4 of
// its value there.
class Reference {
public:
    // Precomputes all that depends on the settings alone: the window, one weight per band and bin,
    // and one period of cosine and sine for the direct transform.
    explicit Reference(const Settings& s) : s_(s) {
        const int nBins = s.nFFT / 2 + 1;
        // A symmetric window of 400 divides by 399 and returns to zero at its last sample; a
        // periodic one divides by 400 and would do so one sample later. A symmetric window needs
        // at least two samples here, or the divisor is 0.
        window_.resize(static_cast<std::size_t>(s.win));
        const float denominator = static_cast<float>(s.periodic ? s.win : s.win - 1);
        for (int i = 0; i < s.win; ++i)
            window_[i] = 0.5f * (1.0f - std::cos(static_cast<float>(i) * 6.283185f / denominator));

        // Linear below 1000 Hz and logarithmic above. The branches meet at 15 mel: 1000 * 3 / 200
        // = 15, and log(1) adds nothing to 15. From there 27 mel span a factor of 6.4, so 6400 Hz
        // is 42 mel.
        auto hzToMel = [](double hz) {
            return hz >= 1000 ? 15 + std::log(hz / 1000) / (std::log(6.4) / 27) : hz * 3 / 200;
        };
        // The inverse, which must switch branches at 15 mel, where hzToMel reaches 1000 Hz.
        auto melToHz = [](double mel) {
            return mel >= 15 ? 1000 * std::exp((mel - 15) * (std::log(6.4) / 27)) : mel * 200 / 3;
        };
        const double melMax = hzToMel(s.sampleRate / 2.0);
        std::vector<double> edges(static_cast<std::size_t>(s.nMels + 2));
        // Edges are evenly spaced in mel from 0 to half the sample rate. Band m uses edges m, m +
        // 1 and m + 2, so 128 bands need 130 edges and each peak sits where the neighbouring bands
        // begin or end.
        for (int i = 0; i < s.nMels + 2; ++i) edges[i] = melToHz(melMax * i / (s.nMels + 1));
        filters_.assign(static_cast<std::size_t>(s.nMels), std::vector<double>(static_cast<std::size_t>(nBins), 0.0));
        for (int m = 0; m < s.nMels; ++m) {
            for (int k = 0; k < nBins; ++k) {
                const double f = static_cast<double>(k) * s.sampleRate / s.nFFT;
                const double rising = (f - edges[m]) / (edges[m + 1] - edges[m]);
                const double falling = (edges[m + 2] - f) / (edges[m + 2] - edges[m + 1]);
                // The lower of the two slopes is the triangle, negative outside the band and so
                // clamped to 0. A height of 2 / width over a base of that width gives each
                // triangle an area of 1 in Hz.
                filters_[m][k] = std::max(0.0, std::min(rising, falling)) * 2 / (edges[m + 2] - edges[m]);
            }
        }
        cosines_.resize(static_cast<std::size_t>(s.nFFT));
        sines_.resize(static_cast<std::size_t>(s.nFFT));
        for (int n = 0; n < s.nFFT; ++n) {
            cosines_[n] = std::cos(2 * std::numbers::pi * n / s.nFFT);
            sines_[n] = std::sin(2 * std::numbers::pi * n / s.nFFT);
        }
    }

    // Log-mel energies of one frame whose samples (already windowed and
    // placed) are given.
    std::vector<double> logMel(const std::vector<double>& frame) const {
        const int nBins = s_.nFFT / 2 + 1;
        std::vector<double> power(static_cast<std::size_t>(nBins));
        for (int k = 0; k < nBins; ++k) {
            double re = 0, im = 0;
            for (int n = 0; n < s_.nFFT; ++n) {
                // The tables hold one period, so k * n is reduced to an index within it: with 512
                // points, k = 256 and n = 511 give 130816, which leaves 256, where the cosine is
                // -1.
                const int phase = static_cast<int>((static_cast<long>(k) * n) % s_.nFFT);
                re += frame[n] * cosines_[phase];
                im -= frame[n] * sines_[phase];
            }
            power[k] = re * re + im * im;
        }
        std::vector<double> values(static_cast<std::size_t>(s_.nMels));
        for (int m = 0; m < s_.nMels; ++m) {
            double energy = 0;
            for (int k = 0; k < nBins; ++k) energy += filters_[m][k] * power[k];
            // The modes agree at zero energy but not near the floor: energy equal to the floor
            // gives log(2 * floor) when added and log(floor) when clamped.
            values[m] = s_.mode == LogFloorMode::additive
                            ? std::log(energy + s_.logFloor)
                            : std::log(std::max(energy, static_cast<double>(s_.logFloor)));
        }
        return values;
    }

    // Center padding and pre-emphasis; time-major like computeFlatTransposed.
    std::vector<double> flat(const std::vector<float>& audio, double lastSample, int* frames) const {
        // Half a transform of zeros on each side puts the centre of frame 0 on the first sample.
        const int pad = s_.nFFT / 2;
        std::vector<double> padded(audio.size() + 2 * static_cast<std::size_t>(pad), 0.0);
        for (std::size_t n = 0; n < audio.size(); ++n) {
            // The first sample has no predecessor in this buffer, so the caller supplies it. This
            // is how a signal cut into pieces keeps its pre-emphasis across the cut.
            const double previous = n == 0 ? lastSample : audio[n - 1];
            padded[pad + n] = audio[n] - s_.preemph * previous;
        }
        *frames = (static_cast<int>(audio.size()) + 2 * pad - s_.win) / s_.hop + 1;
        // Centres the window in the transform. For 400 in 512 the offset is 56, so frame t reads
        // padded samples from t * hop + 56 onwards.
        const int offset = (s_.nFFT - s_.win) / 2;
        std::vector<double> result;
        for (int t = 0; t < *frames; ++t) {
            std::vector<double> frame(static_cast<std::size_t>(s_.nFFT), 0.0);
            for (int k = 0; k < s_.win; ++k) {
                const std::size_t index = static_cast<std::size_t>(t * s_.hop + offset + k);
                // The frame count ignores the offset, so the last window can run past the buffer
                // and reads zeros there. With 16048 samples the buffer holds 16560, while frame
                // 101 reaches index 101 * 160 + 56 + 399 = 16615.
                if (index < padded.size()) frame[offset + k] = padded[index] * window_[k];
            }
            auto values = logMel(frame);
            result.insert(result.end(), values.begin(), values.end());
        }
        return result;
    }

    // No padding, no pre-emphasis, window at the frame start; time-major.
    std::vector<double> unpadded(const std::vector<float>& audio, int* frames) const {
        *frames = (static_cast<int>(audio.size()) - s_.win) / s_.hop + 1;
        std::vector<double> result;
        for (int t = 0; t < *frames; ++t) {
            std::vector<double> frame(static_cast<std::size_t>(s_.nFFT), 0.0);
            // There is no bounds check, so the audio must hold at least one full window; the frame
            // count then keeps each window inside it. A window shorter than the transform leaves
            // zeros at the end of the frame.
            for (int j = 0; j < s_.win; ++j) frame[j] = audio[static_cast<std::size_t>(t * s_.hop + j)] * window_[j];
            auto values = logMel(frame);
            result.insert(result.end(), values.begin(), values.end());
        }
        return result;
    }

private:
    // Kept by value, so the object does not depend on the lifetime of the settings it was given.
    Settings s_;
    std::vector<double> window_;
    std::vector<std::vector<double>> filters_;
    std::vector<double> cosines_, sines_;
};

// Expects time-major data whose size the caller has already checked, as it indexes without a
// bound. A failed ASSERT returns from this helper only, and the calling test goes on to its next
// statement.
void expectFrameIs(const AudioMelSpectrogram::FlatResult& result, int nMels, int frame, float value) {
    for (int m = 0; m < nMels; ++m) {
        ASSERT_EQ(result.mel[static_cast<std::size_t>(frame) * nMels + m], value) << "frame " << frame << " band " << m;
    }
}

} // namespace

TEST(AudioMelSpectrogram, FrameCounts) {
    struct Case {
        std::size_t samples;
        PaddingMode mode;
        int melLength;
    };
    // Centred counts follow (samples + 512 - 400) / 160 + 1. For 16000 samples, 16112 / 160 gives
    // 100, hence 101 frames; 48 samples more make exactly 101 hops, hence 102. Without padding,
    // 512 samples still give one frame and one further hop, 672, gives the second.
    const Case cases[] = {
        {16000, PaddingMode::center, 101}, {16048, PaddingMode::center, 102}, {1, PaddingMode::center, 1},
        {400, PaddingMode::prePadded, 1},  {512, PaddingMode::prePadded, 1},  {672, PaddingMode::prePadded, 2},
    };
    auto mel = standard.make();
    for (const auto& c : cases) {
        const std::vector<float> audio(c.samples, 0.25f);
        auto result = mel.computeFlatTransposed(audio, 0.0f, c.mode, std::nullopt);
        EXPECT_EQ(result.melLength, c.melLength) << c.samples;
        // Equal only because padTo is 1; otherwise numFrames may also include padding frames.
        EXPECT_EQ(result.numFrames, c.melLength);
        EXPECT_EQ(result.mel.size(), static_cast<std::size_t>(c.melLength) * 128);
    }
}

// A result without frames still carries one column of 128 zeros, so its buffer is not empty. Only
// a melLength of 0 tells it from real data.
TEST(AudioMelSpectrogram, NoFramesGiveOneZeroColumn) {
    auto mel = standard.make();
    const std::vector<float> short300(300, 0.5f);
    const std::vector<float> empty;
    const std::vector<AudioMelSpectrogram::FlatResult> results = {
        mel.computeFlatTransposed(short300, 0.0f, PaddingMode::prePadded, std::nullopt),
        mel.computeFlatTransposed(empty, 0.0f),
        mel.computeFlat(empty, 0.0f),
        mel.computeFlatTransposed(short300, 0.0f, PaddingMode::center, 0),
    };
    // The last of these has enough audio for three centred frames, (300 + 112) / 160 + 1, but the
    // explicit count of 0 overrides that.
    for (const auto& result : results) {
        EXPECT_EQ(result.mel, std::vector<float>(128, 0.0f));
        EXPECT_EQ(result.melLength, 0);
        EXPECT_EQ(result.numFrames, 1);
    }
}

TEST(AudioMelSpectrogram, PadToRoundsFrameCountUpWithZeroFrames) {
    const std::vector<float> audio = testSignal(16000, 16000);
    // 101 frames round up to 104 for a multiple of 4, while zero and negative values leave the
    // count as it is.
    for (int padTo : {4, 0, -3}) {
        Settings settings = standard;
        settings.padTo = padTo;
        auto mel = settings.make();
        auto result = mel.computeFlatTransposed(audio, 0.0f);
        const int expectedFrames = padTo == 4 ? 104 : 101;
        EXPECT_EQ(result.melLength, 101);
        EXPECT_EQ(result.numFrames, expectedFrames);
        ASSERT_EQ(result.mel.size(), static_cast<std::size_t>(expectedFrames) * 128);
        // Padding frames hold 0.0 and not the log of the floor, so they differ from frames of
        // silence. melLength stays at 101 to mark where the real ones end.
        for (int t = 101; t < expectedFrames; ++t) expectFrameIs(result, 128, t, 0.0f);
    }
}

TEST(AudioMelSpectrogram, ExpectedFrameCountBeyondTheSignalGivesTheFloor) {
    auto mel = standard.make();
    const std::vector<float> audio = testSignal(16000, 16000);
    auto result = mel.computeFlatTransposed(audio, 0.0f, PaddingMode::center, 110);
    EXPECT_EQ(result.melLength, 110);
    EXPECT_EQ(result.numFrames, 110);
    ASSERT_EQ(result.mel.size(), 110u * 128);
    EXPECT_NEAR(logOfStandardFloor, -16.6355f, 1e-4f);
    // Frame 101 still covers the last 40 samples.
    EXPECT_GT(*std::max_element(result.mel.begin() + 101 * 128, result.mel.begin() + 102 * 128), logOfStandardFloor);
    // Frame 102 starts at padded index 102 * 160 + 56 = 16376, past the signal's end at 256 +
    // 16000 = 16256. It is analysed as silence and gives the log floor, unlike the 0.0 of frames
    // added by padTo.
    for (int t = 102; t < 110; ++t) expectFrameIs(result, 128, t, logOfStandardFloor);
}

TEST(AudioMelSpectrogram, Windows) {
    auto symmetric = AudioMelSpectrogram::createHannWindow(400, false);
    ASSERT_EQ(symmetric.size(), 400u);
    EXPECT_EQ(symmetric[0], 0.0f);
    for (std::size_t i = 0; i < 200; ++i) EXPECT_NEAR(symmetric[i], symmetric[399 - i], 1e-6f) << i;
    // The symmetric peak falls between samples 199 and 200, so neither reaches 1 exactly; the
    // periodic window has its peak on sample 200.
    EXPECT_GT(symmetric[199], 0.9999f);

    auto periodic = AudioMelSpectrogram::createHannWindow(400, true);
    EXPECT_EQ(periodic[0], 0.0f);
    EXPECT_EQ(std::max_element(periodic.begin(), periodic.end()) - periodic.begin(), 200);
    EXPECT_NEAR(periodic[200], 1.0f, 1e-6f);

    EXPECT_TRUE(AudioMelSpectrogram::createHannWindow(0, false).empty());
    // With one sample the symmetric formula would divide by 0, and 1 is expected in its place. The
    // periodic formula still holds: 0.5 * (1 - cos 0) = 0.
    EXPECT_EQ(AudioMelSpectrogram::createHannWindow(1, false), std::vector<float>{1.0f});
    EXPECT_EQ(AudioMelSpectrogram::createHannWindow(1, true), std::vector<float>{0.0f});
}

TEST(AudioMelSpectrogram, FilterbankRowsAreAreaNormalisedTriangles) {
    auto rows = AudioMelSpectrogram::createMelFilterbank(512, 128, 16000, 0.0f, 8000.0f);
    ASSERT_EQ(rows.size(), 128u);
    for (std::size_t m = 0; m < rows.size(); ++m) {
        const auto& row = rows[m];
        ASSERT_EQ(row.size(), 257u);
        // Bin 0 is 0 Hz, where the lowest triangle only begins to rise, so a constant offset in
        // the signal adds nothing through this bin.
        EXPECT_EQ(row[0], 0.0f) << m;
        // Rises to one peak and falls again; never negative.
        const auto peak = std::max_element(row.begin(), row.end());
        // The narrowest triangles are about 47 Hz wide and the bins 31.25 Hz apart, so each band
        // catches at least one bin. More bands or a shorter transform could leave rows empty.
        EXPECT_GT(*peak, 0.0f) << m;
        // Equal neighbours pass both order checks, so the zeros outside the band do no harm.
        EXPECT_TRUE(std::is_sorted(row.begin(), peak + 1)) << m;
        EXPECT_TRUE(std::is_sorted(peak, row.end(), std::greater<>())) << m;
    }
    // Slaney normalisation: the widest (highest) filters have the lowest peaks.
    EXPECT_GT(*std::max_element(rows[10].begin(), rows[10].end()),
              *std::max_element(rows[120].begin(), rows[120].end()));
}

TEST(AudioMelSpectrogram, MelMajorIsTheTransposeOfTimeMajor) {
    Settings settings = standard;
    settings.padTo = 8;
    auto mel = settings.make();
    const std::vector<float> audio = testSignal(8000, 16000);
    auto timeMajor = mel.computeFlatTransposed(audio, 0.3f);
    auto melMajor = mel.computeFlat(audio, 0.3f);
    ASSERT_EQ(timeMajor.numFrames, melMajor.numFrames);
    ASSERT_EQ(timeMajor.melLength, melMajor.melLength);
    ASSERT_EQ(timeMajor.mel.size(), melMajor.mel.size());
    const auto frames = static_cast<std::size_t>(timeMajor.numFrames);
    for (std::size_t t = 0; t < frames; ++t) {
        // The mel-major stride is numFrames, padding included: 8000 samples give 51 frames, padded
        // to 56, so band m starts at m * 56.
        for (std::size_t m = 0; m < 128; ++m) ASSERT_EQ(timeMajor.mel[t * 128 + m], melMajor.mel[m * frames + t]);
    }
}

TEST(AudioMelSpectrogram, LastAudioSampleOnlyChangesFramesThatSeeTheFirstSample) {
    auto mel = standard.make();
    const std::vector<float> audio = testSignal(4000, 16000);
    auto fresh = mel.computeFlatTransposed(audio, 0.0f);
    auto continued = mel.computeFlatTransposed(audio, 0.5f);
    ASSERT_EQ(fresh.mel.size(), continued.mel.size());
    // Sample 0 sits at padded index 256, inside the windows of frames 0 and 1 only.
    EXPECT_NE(std::vector<float>(fresh.mel.begin(), fresh.mel.begin() + 256),
              std::vector<float>(continued.mel.begin(), continued.mel.begin() + 256));
    // Here 256 counts floats, two frames of 128 bands, and only happens to equal the padded index
    // above. Frame 2 starts at padded index 376, so from there on the results must be identical.
    EXPECT_EQ(std::vector<float>(fresh.mel.begin() + 256, fresh.mel.end()),
              std::vector<float>(continued.mel.begin() + 256, continued.mel.end()));
}

// Single-precision FFT error is relative to a frame's strongest component.
// Where the spectrum is smooth every value agrees to 1e-4; in random noise a
// narrow band can by chance fall some 30 dB below its neighbours, and there
// float carries about three fewer digits.
TEST(AudioMelSpectrogram, MatchesADoublePrecisionReference) {
    struct Case {
        const char* name;
        Settings settings;
        bool clicks;
        float lastSample;
        double tolerance;
    };
    const Case cases[] = {
        {"standard, clicks", standard, true, 0.0f, 1e-4},
        {"alternative, clicks", alternative, true, 0.0f, 1e-4},
        {"standard, noise", standard, false, 0.2f, 1e-3},
        {"alternative, noise", alternative, false, 0.2f, 1e-3},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const Settings& settings = c.settings;
        auto mel = settings.make();
        const auto count = static_cast<std::size_t>(settings.sampleRate);
        const std::vector<float> audio = c.clicks ? clickTrain(count) : testSignal(count, settings.sampleRate);
        Reference reference(settings);

        int frames = 0;
        const auto expected = reference.flat(audio, c.lastSample, &frames);
        // Called without a mode, so this also pins the default to centred padding, which is what
        // the reference computes.
        auto result = mel.computeFlatTransposed(audio, c.lastSample);
        ASSERT_EQ(result.melLength, frames);
        ASSERT_EQ(result.mel.size(), expected.size());
        double worst = 0;
        for (std::size_t i = 0; i < expected.size(); ++i)
            worst = std::max(worst, std::abs(result.mel[i] - expected[i]));
        EXPECT_LT(worst, c.tolerance);

        // Overwrites frames with the unpadded count: (16000 - 400) / 160 + 1 = 98, against 101 for
        // the centred path. The carried sample plays no part here, as this path has no
        // pre-emphasis.
        const auto expectedUnpadded = reference.unpadded(audio, &frames);
        auto batch = mel.compute(audio);
        ASSERT_EQ(batch.melLength, frames);
        ASSERT_EQ(batch.mel.size(), 1u);
        ASSERT_EQ(batch.mel[0].size(), static_cast<std::size_t>(settings.nMels));
        worst = 0;
        for (int m = 0; m < settings.nMels; ++m) {
            ASSERT_EQ(batch.mel[0][m].size(), static_cast<std::size_t>(frames));
            for (int t = 0; t < frames; ++t) {
                // The batch result is indexed by batch, band and frame, the reference by frame and
                // then band.
                worst = std::max(worst, std::abs(batch.mel[0][m][t] - expectedUnpadded[t * settings.nMels + m]));
            }
        }
        EXPECT_LT(worst, c.tolerance);
    }
}

TEST(AudioMelSpectrogram, FlatAndBatchPathsAgreeBitForBitWhereTheirFramesCoincide) {
    // With the window as long as the transform, no pre-emphasis and no padding,
    // both paths analyse the same frames; the flat one skips the zero weights
    // outside each band, the batch one sums every bin.
    const Settings settings{16000, 40, 400, 160, 400, 0.0f, 1, 1e-10f, LogFloorMode::clamped, false};
    auto mel = settings.make();
    const std::vector<float> audio = testSignal(6000, 16000);
    auto flat = mel.computeFlatTransposed(audio, 0.0f, PaddingMode::prePadded, std::nullopt);
    auto batch = mel.compute(audio);
    // (6000 - 400) / 160 is exactly 35 hops, hence 36 frames. Were the window shorter than the
    // transform, the flat path would centre it and the two would analyse different samples.
    ASSERT_EQ(flat.melLength, batch.melLength);
    ASSERT_EQ(flat.melLength, 36);
    for (int t = 0; t < flat.melLength; ++t) {
        // Exact equality is possible because adding a zero product leaves a float sum unchanged.
        // Changing the order of summation in one path alone can break it while both still meet the
        // reference's tolerance.
        for (int m = 0; m < 40; ++m) ASSERT_EQ(flat.mel[t * 40 + m], batch.mel[0][m][t]) << t << " " << m;
    }
}

TEST(AudioMelSpectrogram, SilenceGivesTheLogOfTheFloorInEitherMode) {
    const std::vector<float> silence(2000, 0.0f);
    auto additive = standard.make();
    // The carried sample must be 0 here: with pre-emphasis, any other value would put energy into
    // the first frames.
    for (float value : additive.computeFlat(silence, 0.0f).mel) ASSERT_EQ(value, logOfStandardFloor);
    auto clamped = alternative.make();
    for (float value : clamped.computeFlat(silence, 0.0f).mel) ASSERT_EQ(value, std::log(1e-10f));
}

// Unlike the flat calls, which return a zero column, the batch path returns an empty result when
// there is no frame: (240 - 400) / 160 + 1 = 0, while (241 - 400) / 160 truncates to 0 and gives
// 1.
TEST(AudioMelSpectrogram, BatchPathFrameCountTruncatesTowardZero) {
    auto mel = standard.make();
    // (count - 400) / 160 truncates toward zero, so up to 240 samples give no
    // frame and 241 already give one, its missing samples counting as zeros.
    EXPECT_TRUE(mel.compute(std::vector<float>(240, 0.1f)).mel.empty());
    EXPECT_EQ(mel.compute(std::vector<float>(240, 0.1f)).melLength, 0);
    auto one = mel.compute(std::vector<float>(241, 0.1f));
    EXPECT_EQ(one.melLength, 1);
    ASSERT_EQ(one.mel.size(), 1u);
    EXPECT_EQ(one.mel[0].size(), 128u);
    EXPECT_EQ(one.mel[0][0].size(), 1u);
    // The same 241 samples with explicit zeros up to a full window must give identical values,
    // which shows that the missing samples are read as zeros.
    std::vector<float> padded(400, 0.0f);
    std::fill(padded.begin(), padded.begin() + 241, 0.1f);
    EXPECT_EQ(one.mel, mel.compute(padded).mel);
}

TEST(AudioMelSpectrogram, SuppliedWindowAndFilterbankAreUsed) {
    // One band that reads bin 8 alone (250 Hz at 16 kHz and 512 points), a rectangular window.
    std::vector<float> filterbank(257, 0.0f);
    filterbank[8] = 1.0f;
    AudioMelSpectrogram mel(16000, 1, 512, 160, 512, 0.0f, 1, 1e-10f, LogFloorMode::clamped, false,
                            std::vector<float>(512, 1.0f), filterbank);
    // The filterbank goes in as one flat vector, bands times 257 weights, and comes back as one
    // row per band.
    EXPECT_EQ(mel.getFilterbank(), std::vector<std::vector<float>>{filterbank});
    EXPECT_EQ(mel.getHannWindow(), std::vector<float>(512, 1.0f));
    std::vector<float> tone(512);
    // Exactly eight cycles fit in the 512 samples, so under the rectangular window the tone falls
    // on bin 8 without leaking into others.
    for (int n = 0; n < 512; ++n) tone[n] = static_cast<float>(std::cos(2 * std::numbers::pi * 8 * n / 512));
    auto result = mel.computeFlatTransposed(tone, 0.0f, PaddingMode::prePadded, std::nullopt);
    ASSERT_EQ(result.melLength, 1);
    // A full-length cosine on a bin: |X| = N/2, power (N/2)^2.
    EXPECT_NEAR(result.mel[0], std::log(256.0f * 256.0f), 1e-4f);
}

TEST(AudioMelSpectrogram, InconsistentSettingsAreRejected) {
    auto make = [](int nFFT, int hop, int win, std::optional<std::vector<float>> window,
                   std::optional<std::vector<float>> filterbank) {
        return AudioMelSpectrogram(16000, 2, nFFT, hop, win, 0.0f, 1, 1e-10f, LogFloorMode::clamped, false,
                                   std::move(window), std::move(filterbank));
    };
    EXPECT_THROW(make(512, 160, 513, std::nullopt, std::nullopt), std::invalid_argument);
    EXPECT_THROW(make(512, 0, 400, std::nullopt, std::nullopt), std::invalid_argument);
    // The window is 0 as well, so it is not longer than the transform and the sizes of zero must
    // themselves be refused.
    EXPECT_THROW(make(0, 160, 0, std::nullopt, std::nullopt), std::invalid_argument);
    EXPECT_THROW(make(512, 160, 400, std::vector<float>(399), std::nullopt), std::invalid_argument);
    // Two bands of 256 weights fall short: a transform of 512 has 257 bins, as the bin at half the
    // sample rate counts too.
    EXPECT_THROW(make(512, 160, 400, std::nullopt, std::vector<float>(2 * 256)), std::invalid_argument);
    // Zero-filled vectors of the right lengths are accepted, so the cases above fail on length and
    // not on content.
    EXPECT_NO_THROW(make(512, 160, 400, std::vector<float>(400), std::vector<float>(2 * 257)));
}

TEST(AudioMelSpectrogram, StandardPresetAndAccessors) {
    auto mel = AudioMelSpectrogram::makeStandard();
    EXPECT_EQ(mel.nFFT(), 512);
    EXPECT_EQ(mel.hopLength(), 160);
    EXPECT_EQ(mel.winLength(), 400);
    EXPECT_EQ(mel.getFilterbank().size(), 128u);
    EXPECT_EQ(mel.getHannWindow(), AudioMelSpectrogram::createHannWindow(400, false));
    EXPECT_EQ(AudioMelSpectrogram::defaultPreemph, 0.97f);
    // Same settings, same numbers.
    const std::vector<float> audio = testSignal(3000, 16000);
    // Comparing whole outputs also covers settings not read back above, such as the log floor, its
    // mode and padTo.
    EXPECT_EQ(mel.computeFlat(audio, 0.0f).mel, standard.make().computeFlat(audio, 0.0f).mel);
}
