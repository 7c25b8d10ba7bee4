/*
 * Scores small hand-made speaker timelines with `DiarizationDER::compute`, which samples reference
 * and hypothesis on a grid of fixed time steps, maps hypothesis speakers to reference speakers and
 * adds up missed, surplus and confused speech in seconds. The error rate relates those errors to
 * the reference speech. The later tests fix which steps, collars and segment times are refused and
 * which extreme ones are still scored.
 */
#include "Korvane/Diarizer/Evaluation/DiarizationDER.h"

#include <gtest/gtest.h>

#include <limits>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

using korvane::DERSpeakerSegment;
using korvane::DiarizationDER;

namespace {

using Mapping = std::map<std::string, std::string>;

// Without reference speech the rate would be 0 / 0; the result has to be a plain zero, not NaN.
TEST(DiarizationDERTest, EmptySidesScoreZero) {
    const auto result = DiarizationDER::compute({}, {}, 0.01, 0);
    EXPECT_EQ(result.der, 0);
    EXPECT_EQ(result.miss, 0);
    EXPECT_EQ(result.falseAlarm, 0);
    EXPECT_EQ(result.confusion, 0);
    EXPECT_EQ(result.totalRefSpeech, 0);
    EXPECT_TRUE(result.mapping.empty());
}

// The mapping goes from hypothesis label to reference label. "S2" is listed first but overlaps
// "B", so pairing speakers by order of appearance would fail here.
TEST(DiarizationDERTest, RelabelledReferenceScoresZeroWithTheMatchingMapping) {
    const std::vector<DERSpeakerSegment> ref = {{"A", 0, 4}, {"B", 4, 7}, {"A", 7, 9}};
    const std::vector<DERSpeakerSegment> hyp = {{"S2", 4, 7}, {"S1", 0, 4}, {"S1", 7, 9}};
    const auto result = DiarizationDER::compute(ref, hyp, 0.01, 0);
    EXPECT_DOUBLE_EQ(result.der, 0);
    EXPECT_EQ(result.mapping, (Mapping{{"S1", "A"}, {"S2", "B"}}));
}

// The collar is the full width of the zone, half on each side of a boundary. With 0.5, a quarter
// second is lost after 0 and another before 10, which leaves 9.5 of 10 seconds.
TEST(DiarizationDERTest, CollarRemovesAZoneAroundEachReferenceBoundary) {
    const std::vector<DERSpeakerSegment> ref = {{"A", 0, 10}};
    const std::vector<DERSpeakerSegment> hyp = {{"B", 0, 10}};
    struct Case {
        double collar;
        double total;
    };
    for (const auto& c : std::vector<Case>{{0, 10}, {0.5, 9.5}}) {
        const auto result = DiarizationDER::compute(ref, hyp, 0.01, c.collar);
        EXPECT_DOUBLE_EQ(result.der, 0) << c.collar;
        EXPECT_NEAR(result.totalRefSpeech, c.total, 1e-9) << c.collar;
        EXPECT_EQ(result.mapping, (Mapping{{"B", "A"}})) << c.collar;
    }
}

TEST(DiarizationDERTest, MissingAndSurplusSpeechCountAgainstTheRightSide) {
    const auto missed = DiarizationDER::compute({{"A", 0, 5}}, {}, 0.01, 0);
    EXPECT_NEAR(missed.miss, 5, 1e-9);
    EXPECT_DOUBLE_EQ(missed.miss, missed.totalRefSpeech);
    EXPECT_DOUBLE_EQ(missed.der, 1);

    const auto surplus = DiarizationDER::compute({}, {{"S1", 0, 3}}, 0.01, 0);
    EXPECT_NEAR(surplus.falseAlarm, 3, 1e-9);
    EXPECT_EQ(surplus.totalRefSpeech, 0);
    // Three seconds of false alarm over no reference speech cannot be expressed as a rate, so
    // `der` stays 0. A caller has to read `falseAlarm` to notice the surplus.
    EXPECT_EQ(surplus.der, 0);
    EXPECT_TRUE(surplus.mapping.empty());
}

TEST(DiarizationDERTest, SpeakerOverlappingNobodyStaysUnmappedAndCountsAsConfusionOrFalseAlarm) {
    // S2 talks only where nobody does: it stays unmapped and is false alarm.
    const std::vector<DERSpeakerSegment> ref = {{"A", 0, 4}, {"B", 10, 12}};
    const std::vector<DERSpeakerSegment> hyp = {{"S1", 0, 4}, {"S2", 5, 7}, {"S3", 10, 12}};
    const auto result = DiarizationDER::compute(ref, hyp, 0.5, 0);
    EXPECT_EQ(result.mapping, (Mapping{{"S1", "A"}, {"S3", "B"}}));
    EXPECT_NEAR(result.falseAlarm, 2, 1e-9);
    EXPECT_EQ(result.confusion, 0);

    // Alone against A, an unmapped speaker's speech is confusion, not false alarm.
    const auto wrong =
        DiarizationDER::compute({{"A", 0, 4}, {"B", 6, 8}}, {{"S1", 0, 2}, {"S2", 6, 8}, {"S3", 2, 4}}, 0.5, 0);
    // "S1" and "S3" each overlap "A" for two seconds, and a reference speaker goes to one
    // hypothesis speaker only. "S1" gets it, so the two seconds of "S3" become confusion.
    EXPECT_EQ(wrong.mapping.count("S3"), 0u);
    EXPECT_NEAR(wrong.confusion, 2, 1e-9);
    EXPECT_EQ(wrong.falseAlarm, 0);
}

TEST(DiarizationDERTest, EmptySegmentOnlyRegistersItsLabel) {
    // "Z" takes reference column 0 but is never active, so no speaker maps to it.
    const std::vector<DERSpeakerSegment> ref = {{"Z", 3, 3}, {"A", 0, 2}};
    // "S9" ends before it starts. It counts as empty and is not refused, unlike times that are not
    // finite.
    const std::vector<DERSpeakerSegment> hyp = {{"S1", 0, 2}, {"S9", 5, 1}};
    const auto result = DiarizationDER::compute(ref, hyp, 0.5, 0);
    EXPECT_EQ(result.mapping, (Mapping{{"S1", "A"}}));
    EXPECT_DOUBLE_EQ(result.der, 0);
    EXPECT_NEAR(result.totalRefSpeech, 2, 1e-9);
}

// NaN makes every ordered comparison false, so a check such as `step <= 0` alone would let it
// through.
TEST(DiarizationDERTest, RefusesAStepThatIsNotPositiveAndFiniteOrANegativeCollar) {
    const std::vector<DERSpeakerSegment> ref = {{"A", 0, 1}};
    for (const double step :
         {0.0, -0.01, std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::infinity()}) {
        EXPECT_THROW(DiarizationDER::compute(ref, ref, step, 0), std::invalid_argument) << step;
    }
    EXPECT_THROW(DiarizationDER::compute(ref, ref, 0.01, -1), std::invalid_argument);
    EXPECT_THROW(DiarizationDER::compute(ref, ref, 0.01, std::numeric_limits<double>::quiet_NaN()),
                 std::invalid_argument);
}

// Converting a double to an integer type that cannot hold it is undefined in C++, so spans like
// these have to be refused or limited before they become frame numbers. A step of 1e-300 over one
// second, for example, asks for about 1e300 frames.
TEST(DiarizationDERTest, RefusesTimesThatAreNotFiniteOrReachBeyondAnyGrid) {
    constexpr double nan = std::numeric_limits<double>::quiet_NaN();
    constexpr double infinity = std::numeric_limits<double>::infinity();
    const std::vector<DERSpeakerSegment> ref = {{"A", 0, 1}};
    struct Case {
        const char* name;
        DERSpeakerSegment segment;
        double step;
    };
    for (const Case& c : std::vector<Case>{
             {"infinite end", {"B", 0, infinity}, 0.01},
             {"start of minus infinity", {"B", -infinity, 1}, 0.01},
             {"NaN start", {"B", nan, 1}, 0.01},
             {"NaN end", {"B", 0, nan}, 0.01},
             // 10^14 frames: the grid alone would take 100 TB.
             {"end far beyond any recording", {"B", 0, 1e12}, 0.01},
             {"a step too small for the span", {"B", 0, 1}, 1e-300},
         }) {
        // Each bad segment is tried on both sides, next to a valid one, so that checking only the
        // reference or only the first segment would be noticed.
        for (const bool onReference : {true, false}) {
            std::vector<DERSpeakerSegment> hostile = ref;
            hostile.push_back(c.segment);
            EXPECT_THROW(onReference ? DiarizationDER::compute(hostile, ref, c.step, 0)
                                     : DiarizationDER::compute(ref, hostile, c.step, 0),
                         std::invalid_argument)
                << c.name << (onReference ? " in the reference" : " in the hypothesis");
        }
    }

    // Times far before the grid, and a collar wider than any recording, stay
    // on the grid: nothing is scored under an endless collar.
    const auto early = DiarizationDER::compute({{"A", -1e300, 1}}, {{"S", 0, 1}}, 0.01, 0);
    // The grid begins at 0, so only the second from 0 to 1 is scored, however early the segment
    // starts.
    EXPECT_NEAR(early.totalRefSpeech, 1, 1e-9);
    EXPECT_DOUBLE_EQ(early.der, 0);
    const auto collared = DiarizationDER::compute(ref, ref, 0.01, infinity);
    EXPECT_DOUBLE_EQ(collared.totalRefSpeech, 0);
    EXPECT_DOUBLE_EQ(DiarizationDER::compute(ref, ref, 0.01, 1e300).totalRefSpeech, 0);
}

} // namespace
