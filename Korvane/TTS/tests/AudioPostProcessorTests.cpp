// The synthesized-speech clean-up filters on generated signals.

#include "Korvane/TTS/Shared/AudioPostProcessor.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

namespace korvane {
namespace {

// Each phase is computed from the index in double, so rounding does not pile up along the signal.
// The amplitude is 1, which lets later peaks be read directly as filter gain.
std::vector<float> sine(float frequency, float sampleRate, std::size_t count) {
    std::vector<float> samples(count);
    for (std::size_t i = 0; i < count; ++i)
        samples[i] = float(std::sin(2.0 * M_PI * frequency * double(i) / sampleRate));
    return samples;
}

// The peak after the filter has settled.
float settledPeak(const std::vector<float>& samples) {
    float peak = 0;
    // Skips the first half, where the filter's starting transient lies: for 4800 samples only 2400
    // to 4799 count. An empty list gives 0.
    for (std::size_t i = samples.size() / 2; i < samples.size(); ++i) peak = std::max(peak, std::abs(samples[i]));
    return peak;
}

TEST(AudioPostProcessorTest, ShortListsPassUnchanged) {
    for (const std::vector<float>& input : {std::vector<float>{}, std::vector<float>{0.5f}}) {
        auto samples = input;
        AudioPostProcessor::removeRumble(samples, 24000, 80);
        AudioPostProcessor::smoothHighFrequencies(samples, 24000, 10000);
        AudioPostProcessor::deEss(samples, 24000, 6000, -6);
        AudioPostProcessor::applyTtsPostProcessing(samples, 24000, -6, true);
        EXPECT_EQ(samples, input);
    }
    // Two samples are still too few for the shelf to change anything; only deEss is held to this
    // length.
    std::vector<float> two{0.5f, -0.25f};
    AudioPostProcessor::deEss(two, 24000, 6000, -6);
    EXPECT_EQ(two, (std::vector<float>{0.5f, -0.25f}));
}

TEST(AudioPostProcessorTest, HighAndLowPassOnAConstantSignal) {
    std::vector<float> rumble(50, 0.3f);
    AudioPostProcessor::removeRumble(rumble, 24000, 80);
    // The first sample is kept and the rest must be exactly zero, so a filter that let the first
    // value decay slowly would fail here.
    EXPECT_EQ(rumble[0], 0.3f);
    EXPECT_TRUE(std::all_of(rumble.begin() + 1, rumble.end(), [](float sample) { return sample == 0.0f; }));

    std::vector<float> smooth(50, 0.3f);
    AudioPostProcessor::smoothHighFrequencies(smooth, 24000, 10000);
    // Holds from the first sample on, so the low-pass has to start at the input level; starting
    // from zero would ramp up to 0.3.
    for (const float sample : smooth) EXPECT_NEAR(sample, 0.3f, 1e-6f);
}

TEST(AudioPostProcessorTest, TheShelfCutsSibilantsAndLeavesLowFrequencies) {
    auto high = sine(20000, 48000, 4800);
    auto low = sine(200, 48000, 4800);
    AudioPostProcessor::deEss(high, 48000, 6000, -6);
    AudioPostProcessor::deEss(low, 48000, 6000, -6);
    // -6 dB is a factor of 10^(-6/20), about 0.501, so the unit sine far above the 6000 Hz corner
    // ends near 0.5.
    EXPECT_NEAR(settledPeak(high), 0.5f, 0.03f);
    EXPECT_NEAR(settledPeak(low), 1.0f, 0.01f);

    const auto original = sine(3000, 48000, 480);
    auto flat = original;
    AudioPostProcessor::deEss(flat, 48000, 6000, 0);
    for (std::size_t i = 0; i < flat.size(); ++i) EXPECT_NEAR(flat[i], original[i], 1e-5f);
}

TEST(AudioPostProcessorTest, TheChainAppliesOnlyTheStepsAskedFor) {
    const auto speech = [] {
        auto samples = sine(150, 24000, 2400);
        const auto hiss = sine(9000, 24000, 2400);
        // The 0.1 offset gives the rumble filter something to remove and the 9000 Hz part gives
        // the other two filters something to change.
        for (std::size_t i = 0; i < samples.size(); ++i) samples[i] += 0.3f * hiss[i] + 0.1f;
        return samples;
    }();
    // Runs the chain and the same steps by hand, where `deEss` and `smooth` say which ones are
    // expected. The comparison is exact, so the order and the 80, 6000 and 10000 Hz settings must
    // match too.
    const auto run = [&](float deEssAmount, bool smoothing, bool deEss, bool smooth) {
        auto chained = speech;
        AudioPostProcessor::applyTtsPostProcessing(chained, 24000, deEssAmount, smoothing);
        auto steps = speech;
        AudioPostProcessor::removeRumble(steps, 24000, 80);
        if (deEss) AudioPostProcessor::deEss(steps, 24000, 6000, deEssAmount);
        if (smooth) AudioPostProcessor::smoothHighFrequencies(steps, 24000, 10000);
        EXPECT_EQ(chained, steps) << deEssAmount << " " << smoothing;
        return chained;
    };
    EXPECT_NE(run(0, false, false, false), speech);
    // A positive amount skips the de-esser just as 0 does; only the rumble filter runs.
    run(3, false, false, false);
    run(-6, false, true, false);
    run(-6, true, true, true);
    run(0, true, false, true);
}

} // namespace
} // namespace korvane
