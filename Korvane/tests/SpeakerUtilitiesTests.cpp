/*
 * Checks the static functions of SpeakerUtilities on short vectors whose results can be worked out
 * by hand: distance, validation, the assignment decision, speaker creation, and the editing and
 * merging of embedding histories. No state passes from one test to the next; inputs come from
 * literals, `axis` and `history`. Where log text matters, the test first asserts on return values,
 * then repeats the calls inside `loggedMessages` and compares the captured lines. That capture can
 * come back empty, and the test then skips, so the log checks stand at the end of their tests.
 */
#include "Korvane/Diarizer/Speakers/SpeakerUtilities.h"
#include "Korvane/Diarizer/VDSPOperations.h"
#include "Korvane/tests/DiarizerLogCapture.h"
#include "Korvane/tests/SpeakerVectors.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

using korvane::AssignmentConfig;
using korvane::AssignmentDecision;
using korvane::RawEmbedding;
using korvane::Speaker;
using korvane::SpeakerCreationFailure;
using korvane::SpeakerCreationParams;
using korvane::SpeakerUtilities;
using korvane::testing::loggedMessages;
using platform::foundation::Date;
using platform::foundation::Uuid;

namespace {

// The distance reported for vectors that cannot be compared and for a search that finds nobody; it
// is larger than any finite threshold.
constexpr float infinity = std::numeric_limits<float>::infinity();

using korvane::testing::axis;

// Builds entries oldest first when `step` is positive. Entry i points along axis i % 4, so
// directions repeat every four entries, and its time is `firstSecond` + i * `step`: `history(3,
// 10, 2)` gives axes 0, 1, 2 at seconds 10, 12, 14. Ids are random, so two histories with equal
// times still hold different entries.
std::vector<RawEmbedding> history(std::size_t count, double firstSecond = 0, double step = 1) {
    std::vector<RawEmbedding> entries;
    for (std::size_t i = 0; i < count; ++i)
        entries.emplace_back(Uuid::random(), axis(i % 4), Date{firstSecond + step * static_cast<double>(i)});
    return entries;
}

TEST(SpeakerUtilitiesTest, CosineDistanceMeasuresTheAngle) {
    const std::vector<float> v = {0.3f, -1.2f, 2.5f, 0.7f};
    const std::vector<float> negated = {-0.3f, 1.2f, -2.5f, -0.7f};
    // The squared length of `v` is 8.27, which has no exact root, so its distance to itself is
    // allowed some rounding. The opposite vector and the axis vectors below must come out exact.
    EXPECT_NEAR(SpeakerUtilities::cosineDistance(v, v), 0.0f, 1e-6);
    EXPECT_EQ(SpeakerUtilities::cosineDistance(v, negated), 2.0f);
    EXPECT_EQ(SpeakerUtilities::cosineDistance(axis(0), axis(1)), 1.0f);
    EXPECT_EQ(SpeakerUtilities::cosineDistance(axis(2), axis(2)), 0.0f);
    // The lengths are 5 and the root of 3 and the dot product is 7, so the cosine is about 0.808
    // and the distance about 0.192. Scaling both vectors to unit length first must not change
    // that.
    const std::vector<float> a = {3, 4, 0, 0}, b = {1, 1, 1, 0};
    const auto unitA = korvane::VDSPOperations::l2Normalize(a), unitB = korvane::VDSPOperations::l2Normalize(b);
    EXPECT_NEAR(SpeakerUtilities::cosineDistance(a, b), SpeakerUtilities::cosineDistance(unitA, unitB), 1e-6);
}

TEST(SpeakerUtilitiesTest, VectorsThatCannotBeComparedAreInfinitelyFarApart) {
    // Three ways to have no angle: different lengths, a vector without direction, and no
    // components at all. Infinity, unlike a value such as 1, cannot be mistaken for a measured
    // distance.
    const std::vector<float> long256(256, 0.5f), short192(192, 0.5f), zero(4, 0.0f);
    EXPECT_EQ(SpeakerUtilities::cosineDistance(long256, short192), infinity);
    EXPECT_EQ(SpeakerUtilities::cosineDistance(zero, axis(0)), infinity);
    EXPECT_EQ(SpeakerUtilities::cosineDistance({}, {}), infinity);
    const auto messages = loggedMessages([&] {
        SpeakerUtilities::cosineDistance(long256, short192);
        SpeakerUtilities::cosineDistance(zero, axis(0));
    });
    // A skip leaves the test at once, but a failure recorded by the expectations above still
    // counts as a failure.
    if (!messages) GTEST_SKIP() << "no private mount namespace for a journal socket";
    EXPECT_EQ(*messages, (std::vector<std::string>{"Invalid embeddings: a.count=256, b.count=192",
                                                   "Zero magnitude embedding detected"}));
}

TEST(SpeakerUtilitiesTest, ValidateEmbeddingDemandsMagnitudeAndFiniteValues) {
    const std::vector<float> nanVector = {1, std::nanf("")};
    const std::vector<float> infVector = {1, infinity};
    EXPECT_FALSE(SpeakerUtilities::validateEmbedding({}, 0.1f));
    // The magnitude must be strictly greater than the minimum: 0.5 against 0.5 is refused, 0.5
    // against 0.4 passes.
    EXPECT_FALSE(SpeakerUtilities::validateEmbedding(std::vector<float>{0.5f}, 0.5f));
    EXPECT_TRUE(SpeakerUtilities::validateEmbedding(std::vector<float>{0.5f}, 0.4f));
    EXPECT_FALSE(SpeakerUtilities::validateEmbedding(nanVector, 0.1f));
    EXPECT_FALSE(SpeakerUtilities::validateEmbedding(infVector, 0.1f));
    const auto messages = loggedMessages([&] {
        SpeakerUtilities::validateEmbedding({}, 0.1f);
        SpeakerUtilities::validateEmbedding(std::vector<float>{0.5f}, 0.5f);
        SpeakerUtilities::validateEmbedding(nanVector, 0.1f);
        SpeakerUtilities::validateEmbedding(infVector, 0.1f);
    });
    if (!messages) GTEST_SKIP() << "no private mount namespace for a journal socket";
    // The messages show the order of the checks. A NaN component makes the magnitude NaN, which
    // cannot pass the minimum, so it is reported as low magnitude. An infinite component gives an
    // infinite magnitude, which passes that check and is caught by the one for finite values.
    EXPECT_EQ(*messages, (std::vector<std::string>{"Empty embedding", "Low magnitude embedding: 0.5",
                                                   "Low magnitude embedding: nan", "Embedding contains NaN or Inf"}));
}

TEST(SpeakerUtilitiesTest, AssignmentDecisionFollowsTheThresholds) {
    struct Case {
        float distance, duration;
        AssignmentConfig config;
        AssignmentDecision expected;
    };
    const auto macOS = AssignmentConfig::macOS;
    // Expected confidence is 1 minus the distance, written in float arithmetic so that equality
    // can be exact. At 0.1 a duration of 0.5 is enough; farther away duration counts too. The
    // second flag is set at 0.45 with 4.0, but not at 0.5 with 5.0 nor at 0.4 with 2.0. A pair
    // that is both too far and too short, 0.7 with 0.5, is reported as too far. The limit itself
    // is excluded: 0.65 is refused on macOS, 0.6 on iOS.
    const std::vector<Case> cases = {
        {0.1f, 0.5f, macOS, {true, false, 1 - 0.1f, "Very high confidence match"}},
        {0.1f, 4.0f, macOS, {true, true, 1 - 0.1f, "Very high confidence match"}},
        {0.5f, 5.0f, macOS, {true, false, 1 - 0.5f, "Sufficient confidence and duration"}},
        {0.4f, 5.0f, macOS, {true, true, 1 - 0.4f, "Sufficient confidence and duration"}},
        {0.45f, 4.0f, macOS, {true, true, 1 - 0.45f, "Sufficient confidence and duration"}},
        {0.4f, 2.0f, macOS, {true, false, 1 - 0.4f, "Sufficient confidence and duration"}},
        {0.5f, 0.5f, macOS, {false, false, 1 - 0.5f, "Duration too short"}},
        {0.7f, 0.5f, macOS, {false, false, 1 - 0.7f, "Distance too far"}},
        {0.7f, 50.0f, macOS, {false, false, 1 - 0.7f, "Distance too far"}},
        {0.65f, 5.0f, macOS, {false, false, 1 - 0.65f, "Distance too far"}},
        {0.6f, 5.0f, AssignmentConfig::iOS, {false, false, 1 - 0.6f, "Distance too far"}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(SpeakerUtilities::shouldAssignSpeaker(c.distance, c.duration, c.config), c.expected)
            << c.distance << " / " << c.duration;
    }
    // Every ordered comparison with NaN is false, so the distance counts neither as close enough
    // nor as too far. The refusal therefore carries the duration reason, although 5 is long enough
    // in the rows above.
    const auto nanDecision = SpeakerUtilities::shouldAssignSpeaker(std::nanf(""), 5, macOS);
    EXPECT_FALSE(nanDecision.shouldAssign);
    EXPECT_EQ(nanDecision.reason, "Duration too short");
    EXPECT_EQ(AssignmentConfig::current, AssignmentConfig::macOS);
}

TEST(SpeakerUtilitiesTest, FindClosestSpeakerPrefersTheFirstOfEquals) {
    const std::vector<Speaker> candidates = {Speaker("a", "A", axis(1)), Speaker("b", "B", axis(2)),
                                             Speaker("c", "C", axis(0))};
    // `axis(3)` is at right angles to all three candidates, so each is at distance 1. A later
    // candidate must be strictly closer to replace an earlier one, so the first stays.
    const auto tie = SpeakerUtilities::findClosestSpeaker(axis(3), candidates);
    ASSERT_TRUE(tie.speaker.has_value());
    EXPECT_EQ(tie.speaker->id(), "a");
    EXPECT_EQ(tie.distance, 1.0f);
    // The exact match stands last, so the search has to go through the whole list.
    const auto exact = SpeakerUtilities::findClosestSpeaker(axis(0), candidates);
    EXPECT_EQ(exact.speaker->id(), "c");
    const auto none = SpeakerUtilities::findClosestSpeaker(axis(0), {});
    EXPECT_FALSE(none.speaker.has_value());
    EXPECT_EQ(none.distance, infinity);
    // Three components against four give an infinite distance for every candidate, and infinity is
    // not closer than the starting value. The result is nobody, not an arbitrary candidate.
    const auto incomparable = SpeakerUtilities::findClosestSpeaker(axis(0, 3), candidates);
    EXPECT_FALSE(incomparable.speaker.has_value());
}

TEST(SpeakerUtilitiesTest, CreationChecksDurationAndEmbedding) {
    const auto config = AssignmentConfig::macOS;
    // The duration equals the minimum of 4.0 and is accepted. The vector {3, 4} has length 5 and
    // is stored as {0.6, 0.8}; the missing name is built from the id.
    const auto made = SpeakerUtilities::createSpeaker("9", std::nullopt, 4.0f, std::vector<float>{3, 4}, config);
    ASSERT_TRUE(made.has_value());
    EXPECT_EQ(made->id(), "9");
    EXPECT_EQ(made->name, "Speaker 9");
    EXPECT_EQ(made->currentEmbedding, (std::vector<float>{0.6f, 0.8f}));
    EXPECT_EQ(made->duration, 4.0f);
    EXPECT_EQ(made->createdAt, made->updatedAt);
    EXPECT_EQ(made->updateCount, 1);
    // The embedding given at creation counts as update 1 but is not entered in the raw history.
    EXPECT_TRUE(made->rawEmbeddings.empty());
    EXPECT_FALSE(made->isPermanent);

    // Validation answers with a variant, either the checked parameters or a failure with its
    // reason, so the held type must be asserted before `std::get`, which throws on the wrong one.
    const auto params = SpeakerUtilities::validateSpeakerCreation("9", "Ada", 5, std::vector<float>{3, 4}, config);
    ASSERT_TRUE(std::holds_alternative<SpeakerCreationParams>(params));
    EXPECT_EQ(std::get<SpeakerCreationParams>(params).name, "Ada");
    const auto tooShort = SpeakerUtilities::validateSpeakerCreation("9", "Ada", 2.5f, axis(0), config);
    ASSERT_TRUE(std::holds_alternative<SpeakerCreationFailure>(tooShort));
    EXPECT_EQ(std::get<SpeakerCreationFailure>(tooShort).reason, "Duration 2.5 < minimum 4.0");

    EXPECT_FALSE(SpeakerUtilities::createSpeaker("9", std::nullopt, 3.9f, axis(0), config).has_value());
    const std::vector<float> zero(4, 0.0f);
    EXPECT_FALSE(SpeakerUtilities::createSpeaker("9", std::nullopt, 5, zero, config).has_value());
    // The first call fails on duration and logs one line, so its embedding is not judged. The
    // second has enough duration and logs two: one from the embedding check, then one from the
    // creation that gave up because of it.
    const auto messages = loggedMessages([&] {
        SpeakerUtilities::createSpeaker("9", std::nullopt, 3.9f, axis(0), config);
        SpeakerUtilities::createSpeaker("9", std::nullopt, 5, zero, config);
    });
    if (!messages) GTEST_SKIP() << "no private mount namespace for a journal socket";
    EXPECT_EQ(*messages, (std::vector<std::string>{
                             "Failed to create speaker: Duration 3.9 < minimum 4.0", "Low magnitude embedding: 0.0",
                             "Failed to create speaker: Invalid embedding: failed quality checks"}));
}

TEST(SpeakerUtilitiesTest, UpdateEmbeddingBlendsNormalisedVectors) {
    const std::vector<float> current = {2, 0}, next = {0, 5};
    // The last argument is the weight of the current embedding: 1 keeps the old direction, 0 takes
    // the new one. The result has unit length either way.
    EXPECT_EQ(SpeakerUtilities::updateEmbedding(current, next, 1), (std::vector<float>{1, 0}));
    EXPECT_EQ(SpeakerUtilities::updateEmbedding(current, next, 0), (std::vector<float>{0, 1}));
    // Both inputs are normalised before blending, which gives {0.5, 0.5} and, rescaled, about
    // 0.707 twice. Blending the raw vectors would give {1, 2.5} and let the longer one dominate.
    const auto half = SpeakerUtilities::updateEmbedding(current, next, 0.5f);
    ASSERT_TRUE(half.has_value());
    EXPECT_FLOAT_EQ((*half)[0], std::sqrt(0.5f));
    EXPECT_FALSE(SpeakerUtilities::updateEmbedding({}, {}, 0.5f).has_value());
    EXPECT_FALSE(SpeakerUtilities::updateEmbedding(current, std::vector<float>{0, 0, 1}, 0.5f).has_value());
    // A new vector of length 0.05 is refused as too weak, not scaled up to unit length.
    EXPECT_FALSE(SpeakerUtilities::updateEmbedding(current, std::vector<float>{0, 0.05f}, 0.5f).has_value());
}

TEST(SpeakerUtilitiesTest, HistoryAppendReportsWhenToRecalculate) {
    struct Case {
        std::size_t held;
        bool shouldRecalculate;
        std::size_t lengthAfter;
    };
    // With room for three entries, a recalculation is asked for when the list is full after the
    // append: holding 2 it grows to 3 and reports true, and holding 3 it stays at 3 and reports
    // true again.
    for (const Case& c : std::vector<Case>{{0, false, 1}, {1, false, 2}, {2, true, 3}, {3, true, 3}}) {
        const auto before = history(c.held);
        const Uuid segment = Uuid::random();
        const auto result = SpeakerUtilities::addRawEmbedding(before, segment, std::vector<float>{0, 3}, Date{99}, 3);
        ASSERT_TRUE(result.has_value());
        EXPECT_EQ(result->shouldRecalculate, c.shouldRecalculate) << c.held;
        ASSERT_EQ(result->updated.size(), c.lengthAfter) << c.held;
        EXPECT_EQ(result->updated.back().segmentId(), segment);
        EXPECT_EQ(result->updated.back().embedding(), (std::vector<float>{0, 1}));
        if (c.held == 3) {
            EXPECT_EQ(result->updated.front(), before[1]) << "the oldest is dropped";
        }
    }
    // A fixed id, because it appears in the message compared at the end.
    const Uuid rejected = Uuid::parse("3F2504E0-4F89-41D3-9A0C-0305E82C3301").value();
    EXPECT_FALSE(SpeakerUtilities::addRawEmbedding(history(1), rejected, std::vector<float>{0, 0}, Date{}, 3));
    const auto messages = loggedMessages([&] {
        SpeakerUtilities::addRawEmbedding(history(1), rejected, std::vector<float>{0, 0}, Date{}, 3);
    });
    if (!messages) GTEST_SKIP() << "no private mount namespace for a journal socket";
    // Just the last line is compared, as the embedding check may log its own line before this one.
    EXPECT_EQ(messages->back(), "Invalid embedding for segment 3F2504E0-4F89-41D3-9A0C-0305E82C3301");
}

TEST(SpeakerUtilitiesTest, HistoryRemoval) {
    const auto only = history(1);
    // Taking out the sole entry leaves nothing to average, so no recalculation is asked for.
    // Taking one of two does ask for it, and an unknown id changes nothing and reports nothing
    // removed.
    const auto emptied = SpeakerUtilities::removeRawEmbedding(only, only[0].segmentId());
    EXPECT_TRUE(emptied.updated.empty());
    EXPECT_EQ(emptied.removed, only[0]);
    EXPECT_FALSE(emptied.shouldRecalculate);
    const auto two = history(2);
    const auto shortened = SpeakerUtilities::removeRawEmbedding(two, two[1].segmentId());
    EXPECT_EQ(shortened.updated, std::vector<RawEmbedding>{two[0]});
    EXPECT_TRUE(shortened.shouldRecalculate);
    const auto missing = SpeakerUtilities::removeRawEmbedding(two, Uuid::random());
    EXPECT_EQ(missing.updated, two);
    EXPECT_FALSE(missing.removed.has_value());
    EXPECT_FALSE(missing.shouldRecalculate);
}

TEST(SpeakerUtilitiesTest, SegmentAbsorption) {
    // Half a second is below the minimum of 1.0 given as the last argument. The call after it is
    // long enough, so there it is the zero embedding that causes the refusal.
    EXPECT_FALSE(SpeakerUtilities::updateSpeakerWithSegment(axis(0), {}, 3, 0.5f, axis(1), Uuid::random(), 0.9f, 1.0f));
    const std::vector<float> zero(4, 0.0f);
    EXPECT_FALSE(SpeakerUtilities::updateSpeakerWithSegment(axis(0), {}, 3, 2, zero, Uuid::random(), 0.9f, 1.0f));

    // The capacity of 50 is not an argument here. One more entry pushes out the oldest, so the old
    // second entry becomes the first. A blend weight of 1 leaves the main embedding as it was, and
    // the duration grows from 3 to 5.
    const auto full = history(50);
    const auto result = SpeakerUtilities::updateSpeakerWithSegment(axis(0), full, 3, 2, std::vector<float>{0, 4, 0, 0},
                                                                   Uuid::random(), 1, 1.0f);
    ASSERT_TRUE(result.has_value());
    EXPECT_EQ(result->updatedRawEmbeddings.size(), 50u);
    EXPECT_EQ(result->updatedRawEmbeddings.front(), full[1]);
    EXPECT_EQ(result->updatedRawEmbeddings.back().embedding(), axis(1));
    EXPECT_EQ(result->updatedMainEmbedding, axis(0));
    EXPECT_EQ(result->updatedDuration, 5.0f);
    EXPECT_TRUE(result->shouldRecalculate);

    // The segment lasts exactly the minimum of 1 and is accepted. With two entries the history is
    // far from full, so no recalculation is due.
    const auto fresh =
        SpeakerUtilities::updateSpeakerWithSegment({}, history(1), 0, 1, axis(1), Uuid::random(), 0.9f, 1);
    ASSERT_TRUE(fresh.has_value());
    EXPECT_FALSE(fresh->updatedMainEmbedding.has_value()) << "nothing to blend into";
    EXPECT_FALSE(fresh->shouldRecalculate);
}

TEST(SpeakerUtilitiesTest, MergingHistoriesKeepsTheNewestWithinCapacity) {
    const auto first = history(30, 0, 2);  // even seconds
    const auto second = history(30, 1, 2); // odd seconds
    const auto merged = SpeakerUtilities::mergeSpeakers(first, 1.5f, second, 2.5f, 50);
    ASSERT_EQ(merged.mergedRaw.size(), 50u);
    // The 60 entries cover seconds 0 to 59. The newest 50 remain, newest first: index 0 is second
    // 59 and index 49 is second 10. The merged duration still counts both speakers in full.
    for (std::size_t i = 0; i < 50; ++i) EXPECT_EQ(merged.mergedRaw[i].timestamp(), Date{59.0 - i});
    EXPECT_EQ(merged.mergedDuration, 4.0f);
    ASSERT_TRUE(merged.newMainEmbedding.has_value());

    // Twenty entries fit, so they are joined in the order given and not sorted: the result starts
    // with second 100 and ends with second 9. Sorted newest first, it would start with second 109.
    const auto a = history(10, 100), b = history(10, 0);
    const auto small = SpeakerUtilities::mergeSpeakers(a, 0, b, 0, 50);
    ASSERT_EQ(small.mergedRaw.size(), 20u);
    EXPECT_EQ(small.mergedRaw.front(), a.front());
    EXPECT_EQ(small.mergedRaw.back(), b.back());

    EXPECT_TRUE(SpeakerUtilities::mergeSpeakers(a, 0, b, 0, 0).mergedRaw.empty());
    EXPECT_FALSE(SpeakerUtilities::mergeSpeakers({}, 1, {}, 2, 50).newMainEmbedding.has_value());
}

TEST(SpeakerUtilitiesTest, AverageSkipsEmbeddingsOfAnotherLength) {
    // The first embedding sets the expected length, so the third is left out. The others average
    // to {0.5, 0.5}, rescaled to about 0.707 each.
    const auto average = SpeakerUtilities::averageEmbeddings({{1, 0}, {0, 1}, {1, 0, 0}});
    ASSERT_TRUE(average.has_value());
    ASSERT_EQ(average->size(), 2u);
    EXPECT_FLOAT_EQ((*average)[0], std::sqrt(0.5f));
    EXPECT_FLOAT_EQ((*average)[1], std::sqrt(0.5f));
    EXPECT_FALSE(SpeakerUtilities::averageEmbeddings({}).has_value());
    // An empty first embedding gives no result, even though a usable one follows.
    EXPECT_FALSE(SpeakerUtilities::averageEmbeddings({{}, {1}}).has_value());
}

} // namespace
