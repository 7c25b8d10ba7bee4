/*
 * Checks the value types beneath the timeline one at a time: configuration, activity conversion,
 * segments, speakers, chunk results and errors. Times in seconds are turned into whole frames,
 * segments cover half-open frame ranges, and speakers hold separate finalized and tentative lists
 * of them. Many expectations compare whole segments, which works because segment equality looks
 * only at frames and slot. The cases concentrate on boundaries: halves in rounding, touching
 * ranges, empty segments, unusable numbers and lookups beyond the data.
 */
#include "Korvane/Diarizer/Timeline/DiarizerActivityType.h"
#include "Korvane/Diarizer/Timeline/DiarizerChunkResult.h"
#include "Korvane/Diarizer/Timeline/DiarizerSegment.h"
#include "Korvane/Diarizer/Timeline/DiarizerSpeaker.h"
#include "Korvane/Diarizer/Timeline/DiarizerTimelineConfig.h"
#include "Korvane/Diarizer/Timeline/DiarizerTimelineError.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <stdexcept>
#include <string>
#include <vector>

using korvane::DiarizerActivityType;
using korvane::DiarizerChunkResult;
using korvane::DiarizerSegment;
using korvane::DiarizerSpeaker;
using korvane::DiarizerTimelineConfig;
using korvane::DiarizerTimelineError;

namespace {

// Puts the frames before the slot, unlike the constructor, so that most calls can leave the slot
// out. The frame duration is fixed at 0.08 s, which the expected durations below rely on.
DiarizerSegment segment(int start, int end, int slot = 0, bool finalized = true, float activity = 0) {
    return DiarizerSegment(slot, start, end, finalized, 0.08f, activity);
}

TEST(DiarizerTimelineConfigTest, AbsentSlotCountAndFrameDurationMeanOneSlotOf80Milliseconds) {
    const DiarizerTimelineConfig config = DiarizerTimelineConfig::make();
    EXPECT_EQ(config.numSpeakers, 1);
    EXPECT_FLOAT_EQ(config.frameDurationSeconds, 0.08f);
    EXPECT_FALSE(config.maxStoredFrames.has_value());
    EXPECT_TRUE(config.storeSegments);

    const DiarizerTimelineConfig sortformer = DiarizerTimelineConfig::sortformerDefault;
    EXPECT_EQ(sortformer, DiarizerTimelineConfig::defaultConfig(4, 0.08f));
    EXPECT_EQ(sortformer.numSpeakers, 4);
    EXPECT_FLOAT_EQ(sortformer.onsetThreshold, 0.5f);
    EXPECT_EQ(sortformer.activityType, DiarizerActivityType::sigmoids);
}

// The durations arrive as onset pad, offset pad, minimum on and minimum off. With 0.08 s frames,
// 0.24 s is 3 frames and 0.1 s is 1.25, which rounds to 1.
TEST(DiarizerTimelineConfigTest, SecondsBecomeFramesRoundingHalvesAwayFromZero) {
    DiarizerTimelineConfig config =
        DiarizerTimelineConfig::makeWithSeconds(std::nullopt, std::nullopt, 0.5f, 0.5f, 0.2f, 0.24f, 0.1f, 0.0f);
    // 0.2 / 0.08 is 2.5: it rounds up to 3 frames and reads back as 0.24 s.
    EXPECT_EQ(config.onsetPadFrames, 3);
    EXPECT_FLOAT_EQ(config.onsetPadSeconds(), 0.24f);
    EXPECT_EQ(config.offsetPadFrames, 3);
    EXPECT_EQ(config.minFramesOn, 1);
    EXPECT_EQ(config.minFramesOff, 0);

    // -0.2 s is -2.5 frames and becomes -3, where truncation would give -2. Negative durations are
    // not clamped to zero here.
    config.setMinDurationOff(-0.2f);
    EXPECT_EQ(config.minFramesOff, -3);
    config.setMinDurationOn(0.4f);
    EXPECT_EQ(config.minFramesOn, 5);
    EXPECT_FLOAT_EQ(config.minDurationOn(), 0.4f);
}

// In C++, converting a NaN or an out-of-range float to int is undefined, so such values must be
// caught first. A frame duration that is zero, negative or NaN gives 0, and so do seconds that are
// not finite. Finite inputs whose quotient is too large for int saturate at its limits instead.
TEST(DiarizerTimelineConfigTest, UnusableDurationsGiveNoFramesInsteadOfUndefinedConversions) {
    const float infinity = std::numeric_limits<float>::infinity();
    EXPECT_EQ(DiarizerTimelineConfig::framesForSeconds(0.2f, 0.0f), 0);
    EXPECT_EQ(DiarizerTimelineConfig::framesForSeconds(0.2f, -0.08f), 0);
    EXPECT_EQ(DiarizerTimelineConfig::framesForSeconds(NAN, 0.08f), 0);
    EXPECT_EQ(DiarizerTimelineConfig::framesForSeconds(infinity, 0.08f), 0);
    EXPECT_EQ(DiarizerTimelineConfig::framesForSeconds(0.2f, NAN), 0);
    EXPECT_EQ(DiarizerTimelineConfig::framesForSeconds(1e30f, 1e-30f), std::numeric_limits<int>::max());
    EXPECT_EQ(DiarizerTimelineConfig::framesForSeconds(-1e30f, 1e-6f), std::numeric_limits<int>::min());
}

// A logit is log(p / (1 - p)), which is infinite at 0 and 1, so p is held just inside that range.
// The upper bound 0.999999 gives about 13.8, and 0.5 gives exactly the midpoint 0.
TEST(DiarizerActivityTypeTest, LogitsAreClampedAndSigmoidsPassThrough) {
    const float high = evaluationFunction(DiarizerActivityType::logits, 1.0f);
    const float low = evaluationFunction(DiarizerActivityType::logits, 0.0f);
    EXPECT_NEAR(high, 13.8f, 0.05f);
    EXPECT_NEAR(low, -13.8f, 0.05f);
    // Repeats the calculation in float, because 1 - 0.999999f is itself rounded and shifts the
    // result slightly.
    EXPECT_FLOAT_EQ(high, std::log(0.999999f / (1.0f - 0.999999f)));
    EXPECT_FLOAT_EQ(evaluationFunction(DiarizerActivityType::logits, 0.5f), 0.0f);
    EXPECT_FLOAT_EQ(evaluationFunction(DiarizerActivityType::sigmoids, 0.3f), 0.3f);
}

// An end frame is exclusive, yet [10, 20) and [20, 30) count as overlapping, while a single frame
// between them is enough to separate them. The remaining cases swap the order and nest one range
// inside the other.
TEST(DiarizerSegmentTest, TouchingSegmentsOverlapAndSeparatedOnesDoNot) {
    struct Case {
        int startA, endA, startB, endB;
        bool overlaps;
    };
    const Case cases[] = {
        {10, 20, 20, 30, true},
        {10, 20, 21, 30, false},
        {21, 30, 10, 20, false},
        {10, 30, 12, 14, true},
    };
    for (const Case& c : cases) {
        // Slots do not matter.
        EXPECT_EQ(segment(c.startA, c.endA, 0).overlaps(segment(c.startB, c.endB, 3)), c.overlaps)
            << c.startA << "-" << c.endA << " with " << c.startB << "-" << c.endB;
    }
}

// Both segments are 10 frames long, so the activity becomes (0.4 * 10 + 0.8 * 10) / 20 = 0.6. The
// absorbing segment keeps its own id, slot and finalized flag, whatever the other one carries.
TEST(DiarizerSegmentTest, AbsorbingWeighsActivityByLengthAndSpansBoth) {
    DiarizerSegment later = segment(20, 30, 1, false, 0.4f);
    const auto id = later.id;
    later.absorb(segment(10, 20, 2, true, 0.8f));
    EXPECT_EQ(later.startFrame, 10);
    EXPECT_EQ(later.endFrame, 30);
    EXPECT_FLOAT_EQ(later.activity, 0.6f);
    EXPECT_EQ(later.speakerIndex, 1);
    EXPECT_FALSE(later.isFinalized);
    EXPECT_EQ(later.id, id);

    // Two empty segments have a total length of zero, so the weighted mean has no divisor. The
    // activity becomes 0 rather than NaN, while the range still widens to [5, 7).
    DiarizerSegment empty = segment(5, 5, 0, true, 0.9f);
    empty.absorb(segment(7, 7, 0, true, 0.3f));
    EXPECT_FLOAT_EQ(empty.activity, 0.0f);
    EXPECT_EQ(empty.startFrame, 5);
    EXPECT_EQ(empty.endFrame, 7);

    // Extending only moves a bound outward: frame 6 lies inside [5, 7) and leaves the end at 7,
    // whereas 2 lies before the start and is taken.
    empty.extendEnd(6);
    empty.extendStart(6);
    EXPECT_EQ(empty.endFrame, 7);
    empty.extendStart(2);
    EXPECT_EQ(empty.startFrame, 2);
}

// The order compares start, then end, then slot: [10, 20) in slot 1 precedes [10, 21) in slot 0
// because the end decides first. Id, flag and activity play no part, so a test that cares about
// those has to check them separately.
TEST(DiarizerSegmentTest, EqualityAndOrderLookAtFramesAndSlotOnly) {
    const DiarizerSegment a = segment(10, 20, 1, true, 0.2f);
    const DiarizerSegment b = segment(10, 20, 1, false, 0.9f);
    EXPECT_NE(a.id, b.id);
    EXPECT_EQ(a, b);
    EXPECT_NE(a, segment(10, 20, 2));
    EXPECT_LT(segment(10, 20, 1), segment(10, 21, 0));
    EXPECT_LT(segment(10, 20, 1), segment(10, 20, 2));
    EXPECT_GT(segment(11, 12, 0), segment(10, 20, 3));
}

// 0.2 s is 2.5 frames and rounds to 3, and 0.8 s is 10. The times read back come from the frames,
// so the start is now 0.24 s rather than the 0.2 s passed in.
TEST(DiarizerSegmentTest, TimesAndLabelFollowTheFrames) {
    const DiarizerSegment s = DiarizerSegment::fromTimes(0, 0.2f, 0.8f, true, 0.08f);
    EXPECT_EQ(s.startFrame, 3);
    EXPECT_EQ(s.endFrame, 10);
    EXPECT_EQ(s.length(), 7);
    EXPECT_FLOAT_EQ(s.duration(), 7 * 0.08f);
    EXPECT_FLOAT_EQ(s.startTime(), 3 * 0.08f);
    EXPECT_EQ(s.speakerLabel(), "Speaker 0");
}

TEST(DiarizerSpeakerTest, PopLastIfRejectingChangesNothing) {
    DiarizerSpeaker speaker;
    speaker.appendFinalized(segment(0, 4));
    speaker.appendFinalized(segment(6, 9));
    EXPECT_FALSE(speaker.popLastIf([](const DiarizerSegment&) { return false; }).has_value());
    // The extra parentheses keep the comma between the list elements from splitting the macro's
    // arguments.
    EXPECT_EQ(speaker.finalizedSegments(), (std::vector{segment(0, 4), segment(6, 9)}));

    // A predicate that throws must leave the list whole, so the segment may be removed only after
    // the predicate has answered.
    EXPECT_THROW(speaker.popLastIf([](const DiarizerSegment&) -> bool { throw std::runtime_error("no"); }),
                 std::runtime_error);
    EXPECT_EQ(speaker.finalizedSegmentCount(), 2);

    // The tentative list goes first when it holds anything.
    speaker.appendTentative(segment(10, 12, 0, false));
    const auto popped = speaker.popLastIf([](const DiarizerSegment& s) { return s.startFrame >= 10; });
    ASSERT_TRUE(popped.has_value());
    EXPECT_EQ(*popped, segment(10, 12));
    // With the tentative list now empty, the same call reaches the finalized list and takes its
    // last segment.
    EXPECT_EQ(speaker.popLastIf([](const DiarizerSegment& s) { return s.startFrame >= 6; }), segment(6, 9));
    EXPECT_EQ(speaker.segmentCount(), 1);
}

// append() chooses the list by the segment's own flag, so one segment of 3 frames is finalized and
// two of 3 and 1 frames are tentative. finalize() moves the latter over without touching their
// flags. Afterwards the list a segment is in, not its flag, tells that the speaker holds it as
// finalized.
TEST(DiarizerSpeakerTest, FinalizeMovesTentativeSegmentsUnchanged) {
    DiarizerSpeaker speaker(platform::foundation::Uuid::random(), 2);
    EXPECT_EQ(speaker.description(), "Speaker 2");
    speaker.append(segment(0, 3, 2, true));
    speaker.append(segment(5, 8, 2, false));
    speaker.append(segment(9, 10, 2, false));
    EXPECT_EQ(speaker.lastSegment(), segment(9, 10, 2));
    EXPECT_EQ(speaker.numTentativeSpeechFrames(), 4);
    EXPECT_FLOAT_EQ(speaker.speechDuration(), 7 * 0.08f);

    speaker.finalize();
    EXPECT_EQ(speaker.tentativeSegmentCount(), 0);
    const std::vector<DiarizerSegment> finalized = speaker.finalizedSegments();
    ASSERT_EQ(finalized.size(), 3u);
    EXPECT_TRUE(finalized[0].isFinalized);
    EXPECT_FALSE(finalized[1].isFinalized);
    EXPECT_FALSE(finalized[2].isFinalized);
    EXPECT_EQ(finalized[2], segment(9, 10, 2));
}

// The second argument of rollback() protects the name alone: the slot returns from 3 to 1 and the
// later segment goes, while "Grace" stays. A second rollback without it brings "Ada" back. A
// speaker built from a snapshot has the same content under a new id.
TEST(DiarizerSpeakerTest, SnapshotsRestoreSegmentsSlotAndNameUnlessKept) {
    DiarizerSpeaker speaker(platform::foundation::Uuid::random(), 1, "Ada");
    speaker.append(segment(0, 3, 1, true));
    const DiarizerSpeaker::Snapshot snapshot = speaker.takeSnapshot();

    speaker.append(segment(4, 6, 1, false));
    speaker.rename("Grace");
    speaker.reassign(3);
    speaker.rollback(snapshot, true);
    EXPECT_EQ(speaker.name(), "Grace");
    EXPECT_EQ(speaker.index(), 1);
    EXPECT_EQ(speaker.segmentCount(), 1);
    speaker.rollback(snapshot, false);
    EXPECT_EQ(speaker.description(), "Ada");

    const DiarizerSpeaker copy(snapshot);
    EXPECT_NE(copy.id(), speaker.id());
    EXPECT_EQ(copy.name(), "Ada");
    EXPECT_EQ(copy.finalizedSegments(), snapshot.finalizedSegments);

    speaker.reset();
    EXPECT_FALSE(speaker.hasSegments());
    EXPECT_FALSE(speaker.popLast().has_value());
}

// Values are stored frame by frame, so slot 1 of frame 1 with two slots is at index 1 * 2 + 1 = 3,
// the value 0.4. Frames count from the start of the block, not of the timeline. The look-ahead
// begins at 7 + 2 = 9. A missing value reads as 0 here, whereas the timeline's own lookups give
// NaN.
TEST(DiarizerChunkResultTest, LookupsOutsideTheBlockGiveZero) {
    const DiarizerChunkResult chunk(7, {0.1f, 0.2f, 0.3f, 0.4f}, 2, {0.5f, 0.6f}, 1);
    EXPECT_EQ(chunk.tentativeStartFrame(), 9);
    EXPECT_FLOAT_EQ(chunk.probability(1, 1, 2), 0.4f);
    EXPECT_FLOAT_EQ(chunk.tentativeProbability(1, 0, 2), 0.6f);
    EXPECT_EQ(chunk.probability(2, 0, 2), 0.0f);
    EXPECT_EQ(chunk.probability(0, 2, 2), 0.0f);
    EXPECT_EQ(chunk.probability(-1, 0, 2), 0.0f);
    EXPECT_EQ(chunk.tentativeProbability(0, 1, 2), 0.0f);
    // A frame count larger than the values never reads past them.
    const DiarizerChunkResult overstated(0, {0.1f}, 5, {}, 3);
    EXPECT_EQ(overstated.probability(0, 4, 1), 0.0f);
    EXPECT_EQ(overstated.tentativeProbability(0, 2, 1), 0.0f);
}

// The factory functions fix both the kind and the text, so a caller can branch on kind() without
// parsing the message.
TEST(DiarizerTimelineErrorTest, DescriptionsNameTheCountAndTheSlots) {
    const DiarizerTimelineError finalized = DiarizerTimelineError::misalignedFinalizedPredictions(7, 2);
    EXPECT_STREQ(finalized.what(),
                 "The number of finalized predictions (7) isn't a multiple of the speaker count (2).");
    EXPECT_EQ(finalized.kind(), DiarizerTimelineError::Kind::misalignedFinalizedPredictions);
    const DiarizerTimelineError tentative = DiarizerTimelineError::misalignedTentativePredictions(5, 4);
    EXPECT_EQ(tentative.localizedDescription(),
              "The number of tentative predictions (5) isn't a multiple of the speaker count (4).");
}

} // namespace
