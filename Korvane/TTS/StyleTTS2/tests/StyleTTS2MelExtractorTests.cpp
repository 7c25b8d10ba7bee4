// The reference mel: padding, window and filterbank as built, frame counts,
// and one frame held against a direct transform worked out here in double
// precision.
#include "Korvane/TTS/StyleTTS2/StyleTTS2Constants.h"
#include "Korvane/TTS/StyleTTS2/StyleTTS2MelExtractor.h"
#include "platform/testing/AudioSignals.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <vector>

namespace korvane {
namespace {

using C = StyleTTS2Constants;

// The tests below that use this extractor repeat its settings as plain numbers (transform 2048,
// window 1200, hop 300, 80 bands, 16000 Hz, mean -4, deviation 4, floor 1e-5), so a changed
// constant needs their figures worked out anew.
StyleTTS2MelExtractor managerExtractor() {
    return StyleTTS2MelExtractor(C::melNFFT, C::melWinLength, C::melHopLength, C::melNMels, C::melFilterSampleRate,
                                 C::melLogMean, C::melLogStd, C::melLogEpsilon);
}

// The points of the mel grid, in hertz, worked out in double precision.
std::vector<double> melGrid(int mels, double maxHz) {
    // The HTK mel formula; the loop below applies its inverse.
    const auto toMel = [](double hz) { return 2595.0 * std::log10(1.0 + hz / 700.0); };
    std::vector<double> grid;
    // Each filter needs a left, a centre and a right point, so 80 bands take 82 points, evenly
    // spaced in mel from 0 Hz to maxHz. Dividing by double(mels + 1) keeps the step from being cut
    // to an integer.
    for (int i = 0; i < mels + 2; ++i)
        grid.push_back(700.0 * (std::pow(10.0, i / double(mels + 1) * toMel(maxHz) / 2595.0) - 1.0));
    return grid;
}

// Centred frames give 1 + samples / 300 in integer division: 24299 samples make 81 frames, 24300
// make 82, and an empty signal still makes one.
TEST(StyleTTS2MelExtractor, FrameCountsFollowTheCentredHop) {
    const auto extractor = managerExtractor();
    // About (-11.513 + 4) / 4 = -1.878.
    const float silentValue = (std::log(0.00001f) + 4.0f) / 4.0f;
    const struct {
        std::size_t samples;
        int frames;
    } cases[] = {{0, 1}, {1, 1}, {299, 1}, {300, 2}, {24000, 81}, {24299, 81}, {24300, 82}};
    for (const auto& c : cases) {
        const auto result = extractor.compute(std::vector<float>(c.samples, 0.0f));
        EXPECT_EQ(result.frames, c.frames) << c.samples;
        ASSERT_EQ(result.mel.size(), std::size_t(80) * c.frames) << c.samples;
        // Silence has no energy: every value is the floor's logarithm.
        for (float value : result.mel) ASSERT_FLOAT_EQ(value, silentValue) << c.samples;
    }
}

// The expected values follow a mirrored index held at the ends of the signal. For {1, 2} with pad
// 3 the left side asks for indices 3, 2, 1, which become 1, 1, 1 and give 2, 2, 2; the right side
// asks for 0, -1, -2 and gives 1, 1, 1. An empty signal yields just the 2 * pad zeros.
TEST(StyleTTS2MelExtractor, ReflectPaddingMirrorsWithoutTheEdgeAndRepeatsShortSignals) {
    using Samples = std::vector<float>;
    const struct {
        Samples input;
        int pad;
        Samples padded;
    } cases[] = {
        {{1, 2, 3, 4}, 2, {3, 2, 1, 2, 3, 4, 3, 2}},
        {{1, 2}, 3, {2, 2, 2, 1, 2, 1, 1, 1}},
        {{7}, 2, {7, 7, 7, 7, 7}},
        {{}, 2, {0, 0, 0, 0}},
        {{1, 2}, 0, {1, 2}},
    };
    for (const auto& c : cases) EXPECT_EQ(StyleTTS2MelExtractor::reflectPad(c.input, c.pad), c.padded) << c.pad;
    // One sample fills a whole transform by repetition.
    const auto one = StyleTTS2MelExtractor::reflectPad(Samples{0.5f}, 1024);
    EXPECT_EQ(one, Samples(2049, 0.5f));
}

// The 1200 window samples sit in the middle of 2048 with (2048 - 1200) / 2 = 424 zeros on either
// side, so they cover 424 to 1623 and peak at 424 + 600 = 1024.
TEST(StyleTTS2MelExtractor, WindowIsAPeriodicHannCentredInTheTransform) {
    // Held as a copy, since the extractor is a temporary that is gone after this statement.
    const auto window = managerExtractor().window();
    ASSERT_EQ(window.size(), 2048u);
    for (std::size_t i = 0; i < 2048; ++i) {
        if (i < 424 || i >= 1624) {
            ASSERT_EQ(window[i], 0.0f) << i;
        }
    }
    EXPECT_EQ(window[424], 0.0f);
    EXPECT_FLOAT_EQ(window[1024], 1.0f);
    EXPECT_GT(window[1623], 0.0f); // periodic: never back to 0 on the right
    // A quarter of the way in, at 424 + 300, the Hann value is 0.5 * (1 - cos(pi / 2)) = 0.5.
    EXPECT_NEAR(window[724], 0.5f, 1e-6f);
    // A periodic window of 1200 mirrors n onto 1200 - n, hence 100 against 1100.
    EXPECT_NEAR(window[424 + 100], window[424 + 1100], 1e-6f);
}

TEST(StyleTTS2MelExtractor, EachFilterRisesAndFallsOverThreeNeighbouringGridPoints) {
    const auto extractor = managerExtractor();
    const auto& bank = extractor.melFilterbankFlat();
    ASSERT_EQ(extractor.nFreqBins(), 1025);
    ASSERT_EQ(bank.size(), 80u * 1025u);
    const auto grid = melGrid(80, 8000.0);
    ASSERT_EQ(grid.size(), 82u);
    for (int m = 0; m < 80; ++m) {
        // Neighbouring bands share points: the centre of band m is the left foot of band m + 1.
        const double left = grid[m], centre = grid[m + 1], right = grid[m + 2];
        double peak = 0.0;
        for (int k = 0; k < 1025; ++k) {
            // Bins lie 7.8125 Hz apart, so bin 1024 falls on 8000 Hz, the top of the grid.
            const double hz = k * 16000.0 / 2048.0;
            // The triangle rises to 1 at its centre and is not scaled by its width.
            const double want = hz <= left || hz >= right ? 0.0
                                : hz <= centre            ? (hz - left) / (centre - left)
                                                          : (right - hz) / (right - centre);
            ASSERT_NEAR(bank[m * 1025 + k], want, 1e-4) << "band " << m << " bin " << k;
            peak = std::max(peak, double(bank[m * 1025 + k]));
        }
        // Even the narrowest band, from 0 to about 45 Hz, holds bins 1 to 5. The peak may stay
        // below 1 because a bin need not fall on the centre.
        EXPECT_GT(peak, 0.0) << m;
        EXPECT_LE(peak, 1.0) << m;
    }
}

TEST(StyleTTS2MelExtractor, AFrameMatchesADirectTransformOfTheWindowedAudio) {
    const auto extractor = managerExtractor();
    const auto audio = platform::testing::sine(1000.0, 24000.0, 4800, 0.5f);
    const auto result = extractor.compute(audio);
    ASSERT_EQ(result.frames, 17);

    // Frame 5 starts at sample 5 * 300 - 1024 of the audio: inside it.
    const int frame = 5;
    std::vector<double> power(1025, 0.0);
    for (int k = 0; k < 1025; ++k) {
        double re = 0.0, im = 0.0;
        // The window is zero outside this range. The samples read run from 476 + 424 = 900 to 476
        // + 1623 = 2099, well within the 4800, so padding plays no part in the result.
        for (int i = 424; i < 1624; ++i) {
            const double x = audio[static_cast<std::size_t>(frame * 300 - 1024 + i)];
            const double w = 0.5 * (1.0 - std::cos(2.0 * std::numbers::pi * (i - 424) / 1200.0));
            re += x * w * std::cos(2.0 * std::numbers::pi * k * i / 2048.0);
            im -= x * w * std::sin(2.0 * std::numbers::pi * k * i / 2048.0);
        }
        // The filterbank is applied to the power, not to the magnitude.
        power[k] = re * re + im * im;
    }
    const auto& bank = extractor.melFilterbankFlat();
    int loudest = 0;
    for (int m = 0; m < 80; ++m) {
        double energy = 0.0;
        for (int k = 0; k < 1025; ++k) energy += bank[m * 1025 + k] * power[k];
        // The floor is added to the energy before the natural logarithm, not used as a lower
        // limit; then comes the normalisation by mean -4 and deviation 4.
        const double want = (std::log(energy + 1e-5) + 4.0) / 4.0;
        // The mel is stored band by band, so the frame count is the stride.
        EXPECT_NEAR(result.mel[m * result.frames + frame], want, 2e-3) << "band " << m;
        if (result.mel[m * result.frames + frame] > result.mel[loudest * result.frames + frame]) loudest = m;
    }
    // 1 kHz lies at bin 85.3 of 24 kHz audio, which the 16 kHz filterbank
    // reads as 667 Hz.
    const auto grid = melGrid(80, 8000.0);
    // The centre of the loudest band, grid[loudest + 1], may miss 666.7 Hz by less than the full
    // width of that band.
    EXPECT_LT(std::abs(grid[loudest + 1] - 666.7), grid[loudest + 2] - grid[loudest]);
}

// In turn: an empty transform, a window longer than the transform that should hold it, and a hop
// of 0, with which no frame count could be worked out.
TEST(StyleTTS2MelExtractor, UnsupportedSettingsAreRefused) {
    EXPECT_THROW(StyleTTS2MelExtractor(0, 0, 300, 80, 16000, -4, 4, 1e-5f), std::invalid_argument);
    EXPECT_THROW(StyleTTS2MelExtractor(2048, 4096, 300, 80, 16000, -4, 4, 1e-5f), std::invalid_argument);
    EXPECT_THROW(StyleTTS2MelExtractor(2048, 1200, 0, 80, 16000, -4, 4, 1e-5f), std::invalid_argument);
}

} // namespace
} // namespace korvane
