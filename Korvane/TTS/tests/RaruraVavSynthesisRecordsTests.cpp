/*
 * Checks the plain records of the pipeline without loading a model: the stage names and their
 * bundle names, the timing totals, and how chunk results are joined into one. synthesizedChunk
 * builds the small consistent results that the joining test feeds in.
 */
#include "Korvane/TTS/RaruraVav/Pipeline/RaruraVavStage.h"
#include "Korvane/TTS/RaruraVav/Pipeline/RaruraVavSynthesisResult.h"

#include <gtest/gtest.h>

#include <string>

namespace korvane {
namespace {

TEST(RaruraVavStageTest, RawValuesMatchExactlyAndThreeBundlesCarryTheSecondVersion) {
    // The lookup is case sensitive, and an unknown name gives nullopt instead of an error.
    EXPECT_EQ(RaruraVavStages::fromRawValue("PostAlbert"), std::nullopt);
    EXPECT_EQ(RaruraVavStages::fromRawValue("postAlbert"), RaruraVavStage::postAlbert);
    EXPECT_EQ(RaruraVavStages::allCases.front(), RaruraVavStage::albert);
    EXPECT_EQ(RaruraVavStages::allCases.back(), RaruraVavStage::tail);
    for (const RaruraVavStage stage : RaruraVavStages::allCases) {
        EXPECT_EQ(RaruraVavStages::fromRawValue(RaruraVavStages::rawValue(stage)), stage);
        const std::string bundle(RaruraVavStages::bundleName(stage));
        const bool secondVersion =
            stage == RaruraVavStage::prosody || stage == RaruraVavStage::noise || stage == RaruraVavStage::tail;
        // Comparing the two booleans checks both directions: a missing suffix on one of the three
        // stages fails, and so does an extra one elsewhere.
        EXPECT_EQ(bundle.ends_with("_v2.mlmodelc"), secondVersion) << bundle;
        EXPECT_TRUE(bundle.starts_with("Kokoro") && bundle.ends_with(".mlmodelc")) << bundle;
    }
}

TEST(RaruraVavStageTimingsTest, TotalCountsEveryField) {
    RaruraVavStageTimings timings;
    EXPECT_EQ(timings.totalMs(), 0);
    timings.decoder = 5;
    EXPECT_EQ(timings.totalMs(), 5);
    timings.albert = 1;
    timings.tail = 2;
    timings.generator = 0.5;
    // 5 + 1 + 2 + 0.5. These values are exact in binary, so plain equality holds.
    EXPECT_EQ(timings.totalMs(), 8.5);
}

// The durations 1, frames - 2 and 1 add up to frames, so 10 gives {1, 8, 1}. Pass at least 3 to
// keep the middle one positive.
RaruraVavSynthesisResult synthesizedChunk(int frames, bool fast, float firstSample) {
    RaruraVavStageTimings timings;
    timings.albert = frames;
    timings.generator = 1;
    return RaruraVavSynthesisResult({firstSample, firstSample + 1}, 24000, 3, frames, timings, {0, frames, 0},
                                    {1, frames - 2, 1}, "text", "fəˈnɛtɪks", fast);
}

TEST(RaruraVavSynthesisResultTest, DurationFollowsTheSampleCount) {
    RaruraVavSynthesisResult result;
    result.samples.assign(48000, 0.0f);
    result.sampleRate = 24000;
    EXPECT_EQ(result.durationSeconds(), 2.0);
}

TEST(RaruraVavSynthesisResultTest, JoiningAddsCountsAndTimingsAndDropsTheText) {
    const auto joined =
        RaruraVavSynthesisResult::concatenating({synthesizedChunk(10, true, 1), synthesizedChunk(20, true, 5)});
    EXPECT_EQ(joined.samples, (std::vector<float>{1, 2, 5, 6}));
    EXPECT_EQ(joined.acousticFrames, 30);
    EXPECT_EQ(joined.encoderTokens, 6);
    // Ids are appended chunk by chunk, so the framing zeros of both chunks remain and two of them
    // meet in the middle.
    EXPECT_EQ(joined.inputIds, (std::vector<std::int32_t>{0, 10, 0, 0, 20, 0}));
    EXPECT_EQ(joined.predictedDurations, (std::vector<std::int32_t>{1, 8, 1, 1, 18, 1}));
    EXPECT_EQ(joined.timings.albert, 30);
    EXPECT_EQ(joined.timings.generator, 2);
    EXPECT_TRUE(joined.usedFastVocoder);
    // One chunk without the fast vocoder is enough to clear the flag for the whole.
    EXPECT_FALSE(
        RaruraVavSynthesisResult::concatenating({synthesizedChunk(10, true, 1), synthesizedChunk(20, false, 5)})
            .usedFastVocoder);

    // A lone chunk is not passed through untouched: it loses its text and phonemes just as several
    // chunks do.
    const auto single = synthesizedChunk(10, false, 1);
    RaruraVavSynthesisResult expected = single;
    expected.normalizedText.reset();
    expected.phonemes.clear();
    EXPECT_EQ(RaruraVavSynthesisResult::concatenating({single}), expected);

    // No chunks give a default result. The fast flag must be false here, though "all chunks were
    // fast" would hold trivially for an empty list.
    const auto empty = RaruraVavSynthesisResult::concatenating({});
    EXPECT_EQ(empty, RaruraVavSynthesisResult());
    EXPECT_EQ(empty.sampleRate, 24000);
    EXPECT_FALSE(empty.usedFastVocoder);
}

} // namespace
} // namespace korvane
