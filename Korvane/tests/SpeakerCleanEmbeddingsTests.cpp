/*
 * Checks how per-speaker embeddings are distilled from a diarization result, and the time-range
 * arithmetic of the same utility class. The range test feeds it literal intervals. The others
 * build a result with resultOf, pass it through clean with a set of limits, and compare the
 * returned map with vectors worked out by hand. Log checks come last in their tests, because
 * loggedMessages may yield nothing and the test is then skipped from that point, after the value
 * checks have run.
 */
#include "Korvane/Diarizer/Core/DiarizationResult.h"
#include "Korvane/Diarizer/Speakers/SpeakerUtilities.h"
#include "Korvane/tests/DiarizerLogCapture.h"

#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <string>
#include <vector>

using korvane::ChunkEmbedding;
using korvane::DiarizationResult;
using korvane::SpeakerUtilities;
using korvane::TimedSpeakerSegment;
using korvane::testing::loggedMessages;
using Ranges = std::vector<SpeakerUtilities::TimeRange>;

namespace {

// A unit vector at `angle` radians in the plane of the first two axes.
std::vector<float> direction(double angle, std::size_t size = 4) {
    // The size must be at least 2, since the first two elements are written without a check.
    std::vector<float> v(size, 0.0f);
    v[0] = static_cast<float>(std::cos(angle));
    v[1] = static_cast<float>(std::sin(angle));
    return v;
}

// The angle whose cosine distance to angle 0 is `distance`.
double angleAt(double distance) {
    // Cosine distance is 1 - cos(angle), so a distance of 0.5 gives acos(0.5), about 1.047
    // radians. Distances outside 0 to 2 have no angle and give NaN.
    return std::acos(1 - distance);
}

ChunkEmbedding chunk(const std::string& speaker, double start, double end, std::vector<float> embedding) {
    ChunkEmbedding c;
    c.speakerId = speaker;
    c.startTimeSeconds = start;
    c.endTimeSeconds = end;
    c.embedding256 = std::move(embedding);
    return c;
}

// The segments carry an empty embedding, so a vector in the output can come from the chunks alone;
// segments supply just the speaking times.
DiarizationResult resultOf(const std::vector<std::tuple<std::string, float, float>>& segments,
                           std::vector<ChunkEmbedding> chunks) {
    DiarizationResult result;
    for (const auto& [speaker, start, end] : segments) {
        result.segments.emplace_back(speaker, std::vector<float>{}, start, end, 1.0f);
    }
    result.chunkEmbeddings = std::move(chunks);
    return result;
}

// The defaults switch the time and consensus minimums off and accept a single chunk, so a test
// sets just the limits it is about. The distance limit of 0.3 stays active unless raised.
struct Thresholds {
    double minChunkCleanSpeech = 0;
    double minTotalCleanSpeech = 0;
    float maxDistanceToMedoid = 0.3f;
    double minConsensus = 0;
    std::int64_t minChunks = 1;
};

std::map<std::string, std::vector<float>> clean(const DiarizationResult& result, const Thresholds& t = {}) {
    return SpeakerUtilities::cleanEmbeddingsBySpeaker(result, t.minChunkCleanSpeech, t.minTotalCleanSpeech,
                                                      t.maxDistanceToMedoid, t.minConsensus, t.minChunks);
}

void expectNear(const std::vector<float>& actual, const std::vector<float>& expected) {
    // ASSERT_EQ leaves this helper but not the calling test; here it keeps the loop from reading
    // past the end of a shorter expected vector.
    ASSERT_EQ(actual.size(), expected.size());
    for (std::size_t i = 0; i < actual.size(); ++i) EXPECT_NEAR(actual[i], expected[i], 1e-5) << i;
}

TEST(SpeakerRangesTest, MergeSubtractAndShare) {
    // Ranges that merely touch are joined whatever their input order, and the zero-length {5, 5}
    // vanishes. The next line does the same with the reversed {3, 1}.
    EXPECT_EQ(SpeakerUtilities::merged({{2, 3}, {0, 1}, {1, 2}, {5, 5}}), (Ranges{{0, 3}}));
    EXPECT_EQ(SpeakerUtilities::merged({{4, 6}, {0, 2}, {5, 9}, {3, 1}}), (Ranges{{0, 2}, {4, 9}}));
    EXPECT_EQ(SpeakerUtilities::subtract({{0, 10}}, {{2, 3}, {5, 6}}), (Ranges{{0, 2}, {3, 5}, {6, 10}}));
    // One cut may span a gap: {3, 7} trims the end of the first range and the start of the second,
    // leaving 1 to 3 and 7 to 8.
    EXPECT_EQ(SpeakerUtilities::subtract({{0, 4}, {6, 8}}, {{-1, 1}, {3, 7}}), (Ranges{{1, 3}, {7, 8}}));
    EXPECT_TRUE(SpeakerUtilities::subtract({{2, 3}}, {{0, 5}}).empty());

    // Each list has 5 seconds to itself and half of the shared 5 seconds from 5 to 10, so 5 + 2.5
    // = 7.5.
    const auto weights = SpeakerUtilities::sharedWeights({{{0, 10}}, {{5, 15}}});
    ASSERT_EQ(weights.size(), 2u);
    EXPECT_FLOAT_EQ(weights[0], 7.5f);
    EXPECT_FLOAT_EQ(weights[1], 7.5f);
    // An empty list still gets its (zero) weight; a list alone over a stretch takes all of it.
    EXPECT_EQ(SpeakerUtilities::sharedWeights({{}, {{1, 3}}}), (std::vector<float>{0, 2}));
    EXPECT_TRUE(SpeakerUtilities::sharedWeights({}).empty());
}

TEST(SpeakerCleanEmbeddingsTest, WithoutChunkEmbeddingsNothingIsReturned) {
    DiarizationResult missing;
    EXPECT_TRUE(clean(missing).empty());
    EXPECT_TRUE(clean(resultOf({{"A", 0, 5}}, {})).empty());
    // The two calls together log a single message, although both return an empty map.
    const auto messages = loggedMessages([&] {
        clean(missing);
        clean(resultOf({{"A", 0, 5}}, {}));
    });
    if (!messages) GTEST_SKIP() << "no private mount namespace for a journal socket";
    EXPECT_EQ(*messages, (std::vector<std::string>{
                             "cleanEmbeddingsBySpeaker needs chunk embeddings; set exposeChunkEmbeddings = true"}));
}

TEST(SpeakerCleanEmbeddingsTest, OverlappedSpeechIsNotCleanYetTheChunkKeepsItsShare) {
    // B over [5, 15] leaves A clean over [0, 5] and [20, 30] only.
    const auto a2 = direction(1);
    const auto result = resultOf({{"A", 0, 10}, {"B", 5, 15}, {"A", 20, 30}},
                                 {chunk("A", 0, 10, direction(0)), chunk("A", 20, 30, a2)});
    Thresholds t;
    t.minChunkCleanSpeech = 6;
    // 2 is the largest possible cosine distance, so no chunk is dropped as an outlier and the time
    // limits alone decide.
    t.maxDistanceToMedoid = 2;
    // The first chunk's 5 clean seconds make no entry, yet they still count
    // in the total: the second covers 10 of 15 seconds.
    t.minConsensus = 0.6;
    // 10 / 15 is about 0.67, which passes 0.6 here and fails 0.7 below.
    const auto out = clean(result, t);
    ASSERT_EQ(out.size(), 1u);
    expectNear(out.at("A"), a2);
    t.minConsensus = 0.7;
    EXPECT_TRUE(clean(result, t).empty());
    // With 5 s enough, both chunks count, weighted 5 : 10.
    t.minChunkCleanSpeech = 5;
    // The result is the weighted sum scaled back to unit length. Consensus is still set to 0.7 and
    // now passes, as both chunks cover 15 of 15 seconds.
    auto expected = direction(0);
    for (std::size_t i = 0; i < expected.size(); ++i) expected[i] = 5 * expected[i] + 10 * a2[i];
    const float length = std::sqrt(expected[0] * expected[0] + expected[1] * expected[1]);
    for (auto& v : expected) v /= length;
    expectNear(clean(result, t).at("A"), expected);
}

TEST(SpeakerCleanEmbeddingsTest, OutliersAreDroppedAndTheRestWeightedByCleanTime) {
    Thresholds t;
    t.maxDistanceToMedoid = 0.4f;
    // Two entries 0.5 apart: neither can stand alone.
    const auto pair =
        resultOf({{"A", 0, 20}}, {chunk("A", 0, 5, direction(0)), chunk("A", 5, 10, direction(angleAt(0.5)))});
    EXPECT_TRUE(clean(pair, t).empty());

    // Of three, the far one goes; the others combine 3 : 1.
    const auto near1 = direction(0);
    const auto near2 = direction(0.3);
    const auto three =
        resultOf({{"A", 0, 20}}, {chunk("A", 0, 3, near1), chunk("A", 3, 4, near2), chunk("A", 4, 10, direction(3.0))});
    std::vector<float> expected(4, 0.0f);
    for (std::size_t i = 0; i < 4; ++i) expected[i] = 3 * near1[i] + near2[i];
    const float length = std::sqrt(expected[0] * expected[0] + expected[1] * expected[1]);
    for (auto& v : expected) v /= length;
    // The chunk at 0.3 radians is about 0.045 from the first one, while the one at 3.0 radians is
    // about 1.99 away, far over the limit of 0.4.
    const auto kept = clean(three, t);
    expectNear(kept.at("A"), expected);

    // The dropped chunk holds 6 of the 10 covered seconds: 40 % is too little for 0.8.
    t.minConsensus = 0.8;
    EXPECT_TRUE(clean(three, t).empty());
    // The kept chunks cover 4 of 10 seconds, exactly 0.4, so reaching the minimum is enough.
    t.minConsensus = 0.4;
    EXPECT_EQ(clean(three, t).size(), 1u);
    // The total counts kept chunks alone: 4 seconds miss 4.5 although 10 seconds of clean speech
    // went in.
    t.minTotalCleanSpeech = 4.5;
    EXPECT_TRUE(clean(three, t).empty());
}

TEST(SpeakerCleanEmbeddingsTest, TooFewChunksOrTooLittleConsensusGiveNoResult) {
    Thresholds t;
    t.minChunks = 2;
    EXPECT_TRUE(clean(resultOf({{"A", 0, 5}}, {chunk("A", 0, 5, direction(0))}), t).empty());

    // The far chunk is dropped, so the kept ones cover 7 of 10 seconds.
    t.minChunks = 1;
    const auto seventy = resultOf({{"A", 0, 10}}, {chunk("A", 0, 4, direction(0)), chunk("A", 4, 7, direction(0.1)),
                                                   chunk("A", 7, 10, direction(3))});
    t.minConsensus = 0.8;
    EXPECT_TRUE(clean(seventy, t).empty());
    t.minConsensus = 0.65;
    EXPECT_EQ(clean(seventy, t).size(), 1u);
}

TEST(SpeakerCleanEmbeddingsTest, UnusableChunksAndMixedSizes) {
    const std::vector<float> bad = {NAN, 1, 0, 0};
    const auto result =
        resultOf({{"A", 0, 5}, {"B", 10, 15}, {"C", 20, 25}},
                 {chunk("A", 0, 5, std::vector<float>(256, 0.1f)), chunk("A", 0, 5, std::vector<float>(192, 0.1f)),
                  chunk("B", 10, 15, direction(1)), chunk("B", 10, 15, bad), chunk("", 0, 5, direction(0)),
                  chunk("C", 20, 25, std::vector<float>(4, 0.01f))});
    const auto out = clean(result);
    // A is lost to its two embedding sizes and C to its tiny magnitude, sqrt(4 * 0.01 * 0.01) =
    // 0.02. B survives because its NaN chunk is left out without spoiling the good one over the
    // same time.
    EXPECT_EQ(out.size(), 1u);
    expectNear(out.at("B"), direction(1));
    const auto messages = loggedMessages([&] { clean(result); });
    if (!messages) GTEST_SKIP() << "no private mount namespace for a journal socket";
    // The NaN chunk and the chunk without a speaker are passed over with no message. C is reported
    // before A although its chunk comes later in the input.
    EXPECT_EQ(*messages, (std::vector<std::string>{"Low magnitude embedding: 0.02",
                                                   "Mixed embedding sizes for speaker A; skipping"}));
}

} // namespace
