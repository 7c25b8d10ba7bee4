#include "Korvane/ASR/Paraformer/ParaformerTimestamps.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace korvane {
namespace {

using ParaformerTimestamps::alignTokens;

// Speech of `level` in the given 10 ms frames of a recording of `seconds`.
std::vector<float> withLoudFrames(double seconds, const std::vector<int>& frames, float level = 2.4e-4f) {
    std::vector<float> audio(static_cast<std::size_t>(seconds * 16000), 0.0f);
    for (const int frame : frames)
        for (int i = 0; i < 160; ++i) audio[static_cast<std::size_t>(frame * 160 + i)] = level;
    return audio;
}

void expectSegments(const std::vector<TimestampedSegment>& actual, const std::vector<TimestampedSegment>& expected) {
    ASSERT_EQ(actual.size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i) {
        EXPECT_EQ(actual[i].text, expected[i].text) << i;
        EXPECT_NEAR(actual[i].startTime, expected[i].startTime, 1e-9) << i;
        EXPECT_NEAR(actual[i].endTime, expected[i].endTime, 1e-9) << i;
    }
}

TEST(ParaformerTimestampsTest, FirePositionsAreRescaledOnceWhenTheirCountIsOff) {
    // 0.7 three times and the 0.45 tail fire at 1 and 2: one more than one
    // piece, kept as they are.
    EXPECT_EQ(ParaformerTimestamps::firePositions(1, {0.7f}), (std::vector<std::int64_t>{1, 2}));
    // For two pieces the weights are scaled once to sum to 3.
    std::vector<float> scaled = {0.7f, 0.7f, 0.7f, 0.45f};
    float sum = 0;
    for (const float weight : scaled) sum += weight;
    for (float& weight : scaled) weight *= 3.0f / sum;
    EXPECT_EQ(ParaformerTimestamps::firePositions(2, {0.7f}),
              ParaformerTimestamps::cifWoHiddenFireIndices(scaled, 0.9999f));
    // Each firing takes exactly 1 off the integral.
    EXPECT_EQ(ParaformerTimestamps::cifWoHiddenFireIndices({2.5f, 0.0f, 0.0f}, 0.9999f),
              (std::vector<std::int64_t>{0, 1}));
}

TEST(ParaformerTimestampsTest, EnvelopeSmoothingAndPercentiles) {
    EXPECT_TRUE(ParaformerTimestamps::energyEnvelope(std::vector<float>(160, 1.0f), 16000, 0.01).empty());
    std::vector<float> audio(330, 0.5f);
    EXPECT_EQ(ParaformerTimestamps::energyEnvelope(audio, 16000, 0.01), (std::vector<float>{0.5f, 0.5f}));
    EXPECT_EQ(ParaformerTimestamps::smooth({3, 0, 0, 6}, 3), (std::vector<float>{1.5f, 1, 2, 3}));
    EXPECT_EQ(ParaformerTimestamps::smooth({3, 0, 6}, 3), (std::vector<float>{3, 0, 6}));
    EXPECT_EQ(ParaformerTimestamps::percentile({4, 1, 3, 2}, 0.5), 2.0f);
    EXPECT_EQ(ParaformerTimestamps::percentile({}, 0.5), 0.0f);
}

TEST(ParaformerTimestampsTest, ASinglePieceOnSilenceLastsAtMostTheDefaultLength) {
    // Fire times 0.02 and 0.04: one token at 0.02 s, no gap between tokens,
    // so its length is min(0.6 s, what is left after 0.02 s).
    const double defaultLength = static_cast<double>(0.6f);
    expectSegments(alignTokens({"你"}, {0.7f}, std::vector<float>(16000, 0.0f)), {{0, defaultLength, "你"}});
    expectSegments(alignTokens({"你"}, {0.7f}, std::vector<float>(4800, 0.0f)), {{0, 0.3 - 0.02, "你"}});
}

TEST(ParaformerTimestampsTest, OnSilenceTokensFollowEachOtherAndStopAtTheEnd) {
    // Fire times 0.04, 0.08, 0.12, 0.16: gaps of 0.04 s, so 0.1 s each, the
    // last one cut at the end of the 0.35 s recording.
    expectSegments(alignTokens({"a", "b", "c"}, {0.45f, 0.45f, 0.45f}, std::vector<float>(5600, 0.0f)),
                   {{0, 0.1, "a"}, {0.1, 0.2, "b"}, {0.2, 0.35, "c"}});
}

TEST(ParaformerTimestampsTest, SpeechRunsOfThreeFramesPlaceTheToken) {
    const double defaultLength = static_cast<double>(0.6f);
    // Two loud frames make a smoothed run of two: ignored.
    expectSegments(alignTokens({"你"}, {0.7f}, withLoudFrames(1.0, {30, 31})), {{0, defaultLength, "你"}});
    // Three make a run of three: the token spans it.
    expectSegments(alignTokens({"你"}, {0.7f}, withLoudFrames(1.0, {30, 31, 50, 51, 52})), {{0.5, 0.52, "你"}});
}

TEST(ParaformerTimestampsTest, OfTwoRunsEquallyNearTheTokenTheEarlierWins) {
    // The first token fires at 0.08 s; runs 4–6 and 10–12 are equally far.
    const auto segments =
        alignTokens({"甲", "乙"}, {0.2f, 0.2f, 0.2f, 0.2f, 0.2f}, withLoudFrames(1.0, {4, 5, 6, 10, 11, 12}));
    ASSERT_FALSE(segments.empty());
    EXPECT_NEAR(segments[0].startTime, 0.04, 1e-9);
    EXPECT_NEAR(segments[0].endTime, 0.06, 1e-9);
}

TEST(ParaformerTimestampsTest, ContinuationPiecesJoinAndBareWordMarksOnlyTakeTime) {
    const std::vector<float> silence(16000, 0.0f);
    expectSegments(alignTokens({"hel@@", "▁lo"}, {0.45f, 0.45f}, silence), {{0, 0.5, "hello"}});
    expectSegments(alignTokens({"▁", "好"}, {0.45f, 0.45f}, silence), {{0.1, 0.5, "好"}});
}

TEST(ParaformerTimestampsTest, AVeryShortRecordingFallsBackToTheCursor) {
    // 160 samples have no envelope: however loud, the token takes the
    // cursor's place and ends with the recording.
    expectSegments(alignTokens({"你"}, {0.7f}, std::vector<float>(160, 0.5f)), {{0, 0.01, "你"}});
    EXPECT_TRUE(alignTokens({}, {0.7f}, std::vector<float>(160, 0.5f)).empty());
    // Fewer than two fire positions: nothing.
    EXPECT_TRUE(alignTokens({"你"}, {0.1f}, std::vector<float>(16000, 0.0f)).empty());
}

} // namespace
} // namespace korvane
