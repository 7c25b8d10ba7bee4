/*
 * Pins the plain value types of voice detection: their defaults, the thresholds derived from them,
 * the values a constructor refuses, the zeroed initial states, conversions between samples and
 * seconds, and the error texts. No model is loaded and no audio is processed, so a failure here
 * points at a record itself and not at the detection built on it. The tests share no state and can
 * run in any order. Most comparisons are exact on purpose, so a changed default or rounding rule
 * shows up at once.
 */
#include "Korvane/VAD/VadConfig.h"
#include "Korvane/VAD/VadError.h"
#include "Korvane/VAD/VadSegment.h"
#include "Korvane/VAD/VadSegmentationConfig.h"
#include "Korvane/VAD/VadState.h"
#include "Korvane/VAD/VadStreamEvent.h"
#include "Korvane/VAD/VadStreamState.h"

#include <gtest/gtest.h>

#include <limits>
#include <optional>
#include <stdexcept>

using korvane::VadConfig;
using korvane::VadError;
using korvane::VadSegment;
using korvane::VadSegmentationConfig;
using korvane::VadState;
using korvane::VadStreamEvent;
using korvane::VadStreamState;

namespace {

// The defaults are compared exactly because the expected ranges in the segmentation and streaming
// tests are worked out from them; changing one here means recomputing those.
TEST(VadConfigTest, DefaultsAreExact) {
    const VadConfig config = VadConfig::defaultConfig();
    EXPECT_EQ(config.defaultThreshold, 0.85f);
    EXPECT_FALSE(config.debugMode);
    EXPECT_EQ(config.computeUnits, platform::coreml::MLComputeUnits::cpuAndNeuralEngine);

    const VadSegmentationConfig segmentation = VadSegmentationConfig::defaultConfig();
    EXPECT_EQ(segmentation.minSpeechDuration, 0.15);
    EXPECT_EQ(segmentation.minSilenceDuration, 0.75);
    EXPECT_EQ(segmentation.maxSpeechDuration, 14.0);
    EXPECT_EQ(segmentation.speechPadding, 0.1);
    // The f suffix matters: 0.3 as a double is not the same number as 0.3f, so an exact comparison
    // of a float field with a double literal would fail.
    EXPECT_EQ(segmentation.silenceThresholdForSplit, 0.3f);
    EXPECT_FALSE(segmentation.negativeThreshold.has_value());
    EXPECT_EQ(segmentation.negativeThresholdOffset, 0.15f);
    EXPECT_EQ(segmentation.minSilenceAtMaxSpeech, 0.098);
    EXPECT_TRUE(segmentation.useMaxPossibleSilenceAtMaxSpeech);
}

// Without an explicit value the end threshold is the base minus the offset; with one, the base no
// longer counts, and the speech threshold is derived back from the end threshold.
TEST(VadSegmentationConfigTest, EndThresholdFollowsTheBaseWithAFloorOrTheExplicitValue) {
    const VadSegmentationConfig config;
    // The exact check repeats the float subtraction, while the check against 0.7f allows for its
    // rounding.
    EXPECT_EQ(config.effectiveNegativeThreshold(0.85f), 0.85f - 0.15f);
    EXPECT_FLOAT_EQ(config.effectiveNegativeThreshold(0.85f), 0.7f);
    // 0.1 - 0.15 would be negative, a threshold no probability could fall below, so the floor of
    // 0.01 applies.
    EXPECT_EQ(config.effectiveNegativeThreshold(0.1f), 0.01f);

    VadSegmentationConfig explicitEnd;
    explicitEnd.negativeThreshold = 0.4f;
    EXPECT_EQ(explicitEnd.effectiveNegativeThreshold(0.85f), 0.4f);
    EXPECT_EQ(explicitEnd.effectiveNegativeThreshold(0.1f), 0.4f);
    // 0.4 + 0.15 gives 0.55; the base of 0.85 plays no part once the end threshold is explicit.
    EXPECT_FLOAT_EQ(explicitEnd.speechThreshold(0.85f), 0.55f);
    explicitEnd.negativeThreshold = 0.95f;
    // 0.95 + 0.15 would be 1.1, beyond any probability, so the result is capped at 1.
    EXPECT_EQ(explicitEnd.speechThreshold(0.85f), 1.0f);
}

TEST(VadSegmentationConfigTest, ConstructorRefusesValuesOutsideTheirRanges) {
    const double infinity = std::numeric_limits<double>::infinity();
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // Varies six of the nine arguments and holds the two silence durations and the flag at their
    // defaults, so that each refusal below comes from the one value that is out of range.
    const auto make = [](double minSpeech, double maxSpeech, float split, std::optional<float> negative, float offset,
                         double padding) {
        return VadSegmentationConfig(minSpeech, 0.75, maxSpeech, padding, split, negative, offset, 0.098, true);
    };
    EXPECT_THROW(make(0.15, 0, 0.3f, std::nullopt, 0.15f, 0.1), std::invalid_argument);
    EXPECT_THROW(make(0.15, 14, 1.5f, std::nullopt, 0.15f, 0.1), std::invalid_argument);
    EXPECT_THROW(make(-0.1, 14, 0.3f, std::nullopt, 0.15f, 0.1), std::invalid_argument);
    // NaN compares false with everything, so a plain "less than zero" check would let it through;
    // this case keeps the refusal explicit.
    EXPECT_THROW(make(nan, 14, 0.3f, std::nullopt, 0.15f, 0.1), std::invalid_argument);
    EXPECT_THROW(make(0.15, 14, 0.3f, 1.2f, 0.15f, 0.1), std::invalid_argument);
    EXPECT_THROW(make(0.15, 14, 0.3f, std::nullopt, -0.1f, 0.1), std::invalid_argument);
    EXPECT_THROW(make(0.15, 14, 0.3f, std::nullopt, 0.15f, infinity), std::invalid_argument);

    // Infinity is refused as padding but accepted as the longest speech duration, where it means
    // that speech is never split.
    const VadSegmentationConfig unlimited = make(0.15, infinity, 0.3f, 0.4f, 0.15f, 0.1);
    EXPECT_EQ(unlimited.maxSpeechDuration, infinity);
    EXPECT_EQ(unlimited.negativeThreshold, 0.4f);
}

// 1.25 s and 2.0 s are samples 20000 and 32000 at 16 kHz, hence 12000 between them. 0.99999 s is
// sample 15999.84, which must become 15999 and not round up to 16000.
TEST(VadSegmentTest, SampleConversionsTruncate) {
    const VadSegment segment{1.25, 2.0};
    EXPECT_EQ(segment.sampleCount(16000), 12000);
    EXPECT_EQ(segment.duration(), 0.75);
    EXPECT_EQ((VadSegment{0.99999, 1.0}).startSample(16000), 15999);
}

// A stream starts with no speech running, no silence pending and no samples counted, and its model
// state equals the one a fresh detector gets.
TEST(VadStateTest, InitialStatesAreZeros) {
    const VadState state = VadState::initial();
    EXPECT_EQ(state.hiddenState, std::vector<float>(128, 0.0f));
    EXPECT_EQ(state.cellState, std::vector<float>(128, 0.0f));
    EXPECT_EQ(state.context, std::vector<float>(VadState::contextLength, 0.0f));

    const VadStreamState stream = VadStreamState::initial();
    EXPECT_EQ(stream.modelState, VadState::initial());
    EXPECT_FALSE(stream.triggered);
    EXPECT_FALSE(stream.tempEndSample.has_value());
    EXPECT_EQ(stream.processedSamples, 0);
}

// 16800 samples are 1.05 s at 16 kHz. With one decimal that is a tie between 1.0 and 1.1 and must
// go to 1.1, where rounding half to even would give 1.0; with two decimals it stays 1.05.
TEST(VadStreamEventTest, KindsAreExclusiveAndSecondsRoundHalfAwayFromZero) {
    const VadStreamEvent start{VadStreamEvent::Kind::speechStart, 0, std::nullopt};
    const VadStreamEvent end{VadStreamEvent::Kind::speechEnd, 0, std::nullopt};
    EXPECT_TRUE(start.isStart());
    EXPECT_FALSE(start.isEnd());
    EXPECT_TRUE(end.isEnd());
    EXPECT_FALSE(end.isStart());

    EXPECT_EQ(VadStreamEvent::secondsAt(24000, 1), 1.5);
    EXPECT_EQ(VadStreamEvent::secondsAt(16800, 1), 1.1);
    EXPECT_EQ(VadStreamEvent::secondsAt(16800, 2), 1.05);
    // Zero decimals round to whole seconds: 8 samples are 0.0005 s, hence 0.
    EXPECT_EQ(VadStreamEvent::secondsAt(8, 0), 0.0);
}

// The texts are pinned word for word, so rewording a message means changing this test too. The
// detail is appended after a colon and also stays readable by itself.
TEST(VadErrorTest, DescriptionsAreFixed) {
    EXPECT_STREQ(VadError::notInitialized().what(), "VAD system not initialized");
    EXPECT_STREQ(VadError::modelLoadingFailed().what(), "Failed to load VAD model");
    const VadError failed = VadError::modelProcessingFailed("No VAD output");
    EXPECT_EQ(failed.errorDescription(), "Model processing failed: No VAD output");
    EXPECT_EQ(failed.kind(), VadError::Kind::modelProcessingFailed);
    EXPECT_EQ(failed.detail(), "No VAD output");
}

} // namespace
