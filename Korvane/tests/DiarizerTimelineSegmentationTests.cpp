/*
 * Checks how streams of probabilities are cut into segments. Most cases feed a fresh one-slot
 * timeline and compare the segments in the returned update, written as short strings, with the
 * expected ones. A run opens above the onset threshold and closes below the offset threshold;
 * padding, a minimum length and joining across short gaps then shape it. A segment that later
 * frames could still change is reported as tentative. Further tests cover activity, the state
 * carried between blocks, and output order.
 */
#include "Korvane/Diarizer/Timeline/DiarizerTimeline.h"
#include "Korvane/Diarizer/Timeline/DiarizerTimelineConfig.h"

#include <gtest/gtest.h>

#include <cmath>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

using korvane::DiarizerActivityType;
using korvane::DiarizerSegment;
using korvane::DiarizerTimeline;
using korvane::DiarizerTimelineConfig;
using korvane::DiarizerTimelineUpdate;

namespace {

// "[start, end) flag activity" per segment, in order, for readable diffs.
std::string describe(const std::vector<DiarizerSegment>& segments) {
    // A space follows each segment, the last one included, which is why the expected strings end
    // in one. No segments give an empty string.
    std::ostringstream text;
    for (const DiarizerSegment& s : segments) {
        text << "[" << s.startFrame << ", " << s.endFrame << ")" << (s.isFinalized ? "F" : "T") << " ";
    }
    return text.str();
}

// Probabilities: 0.9 on the listed frames, 0.1 elsewhere.
std::vector<float> speechOn(int frames, std::vector<int> speaking) {
    // Each listed frame must be below the frame count, since the writes below are not
    // bounds-checked.
    std::vector<float> values(std::size_t(frames), 0.1f);
    for (int frame : speaking) {
        values[std::size_t(frame)] = 0.9f;
    }
    return values;
}

struct RuleCase {
    const char* name;
    DiarizerTimelineConfig config;
    std::vector<float> finalized;
    std::vector<float> tentative;
    std::string expectedFinalized;
    std::string expectedTentative;
};

// The pads and minimums are counts of frames, and with all four at zero a segment covers just its
// run. Both thresholds are 0.5, so the cases can test equality with them.
DiarizerTimelineConfig oneSlot(int onsetPad = 0, int offsetPad = 0, int minOn = 0, int minOff = 0) {
    return DiarizerTimelineConfig::make(1, 0.08f, 0.5f, 0.5f, onsetPad, offsetPad, minOn, minOff);
}

// A probability equal to the onset threshold does not open a run, but one equal to the offset
// threshold keeps it open. Runs are joined when the gap is no longer than the minimum silence:
// from 10 to 13 is 3 and joins, to 14 is 4 and splits. The minimum length applies before padding:
// an open run of 2 frames is dropped at a minimum of 3, although its pad would make it 3.
TEST(DiarizerTimelineSegmentationTest, HysteresisPadsMinimumsAndJoiningOnOneSlot) {
    const RuleCase cases[] = {
        {"finalized run", oneSlot(), {0.2f, 0.7f, 0.8f, 0.3f}, {}, "[1, 3)F ", ""},
        {"tentative run", oneSlot(), {}, {0.2f, 0.7f, 0.8f, 0.3f}, "", "[1, 3)T "},
        {"onset threshold starts nothing", oneSlot(), {0.5f, 0.5f, 0.1f}, {}, "", ""},
        {"offset threshold keeps speaking", oneSlot(), {0.2f, 0.7f, 0.5f, 0.3f, 0.2f}, {}, "[1, 3)F ", ""},
        {"onset pad reaches before frame 0", oneSlot(2), speechOn(6, {0}), {}, "[-2, 1)F ", ""},
        {"offset pad", oneSlot(0, 2), speechOn(8, {1, 2}), {}, "[1, 5)F ", ""},
        {"gap of 3 joined", oneSlot(0, 0, 0, 3), speechOn(20, {5, 6, 7, 8, 9, 13, 14}), {}, "[5, 15)F ", ""},
        {"gap of 4 split", oneSlot(0, 0, 0, 3), speechOn(20, {5, 6, 7, 8, 9, 14, 15}), {}, "[5, 10)F [14, 16)F ", ""},
        {"one frame below the minimum dropped", oneSlot(0, 0, 2), speechOn(5, {1}), {}, "", ""},
        {"two frames at the minimum kept", oneSlot(0, 0, 2), speechOn(6, {1, 2}), {}, "[1, 3)F ", ""},
        // The segment ends at 2 and the horizon is 4 − 2: the next chunk could still join it.
        {"held near the block end", oneSlot(0, 0, 0, 2), speechOn(4, {1}), {}, "", "[1, 2)T "},
        {"held segment joined by the look-ahead", oneSlot(0, 0, 0, 2), speechOn(4, {1}), {0.9f, 0.1f}, "", "[1, 5)T "},
        {"open run ends after the look-ahead plus the pad", oneSlot(0, 1), {0.1f}, {0.9f, 0.9f}, "", "[1, 4)T "},
        {"open run below the minimum yields nothing", oneSlot(0, 1, 3), {0.1f}, {0.9f, 0.9f}, "", ""},
        {"open run from the finalized frames", oneSlot(), {0.1f, 0.9f}, {}, "", "[1, 2)T "},
        // The open run is still too short: the segment it reopened keeps its old end.
        {"short open run after a held segment", oneSlot(0, 0, 2, 2), speechOn(4, {1, 2}), {0.9f}, "", "[1, 3)T "},
    };
    for (const RuleCase& c : cases) {
        // A new timeline for each case keeps an open run or held segment from leaking into the
        // next one.
        DiarizerTimeline timeline(c.config);
        const DiarizerTimelineUpdate update = timeline.addPredictions(c.finalized, c.tentative);
        EXPECT_EQ(describe(update.finalizedSegments), c.expectedFinalized) << c.name;
        EXPECT_EQ(describe(update.tentativeSegments), c.expectedTentative) << c.name;
    }
}

TEST(DiarizerTimelineSegmentationTest, ActivityIsTheMeanOverTheRunsFrames) {
    DiarizerTimeline sigmoids(oneSlot());
    const DiarizerTimelineUpdate plain = sigmoids.addPredictions(std::vector{0.2f, 0.7f, 0.8f, 0.3f}, {});
    ASSERT_EQ(plain.finalizedSegments.size(), 1u);
    EXPECT_FLOAT_EQ(plain.finalizedSegments[0].activity, 0.75f);

    // With logits, the mean is taken over the converted values: (log 1.5 + log 9) / 2, about 1.30.
    // The thresholds still apply to the probabilities, since 0.6 opens the run although its logit,
    // about 0.41, lies below 0.5.
    DiarizerTimelineConfig config = oneSlot();
    config.activityType = DiarizerActivityType::logits;
    DiarizerTimeline logits(config);
    const DiarizerTimelineUpdate update = logits.addPredictions(std::vector{0.1f, 0.6f, 0.9f, 0.1f}, {});
    ASSERT_EQ(update.finalizedSegments.size(), 1u);
    EXPECT_NEAR(update.finalizedSegments[0].activity, (std::log(1.5f) + std::log(9.0f)) / 2, 1e-5f);
}

TEST(DiarizerTimelineSegmentationTest, FinalizedBlockLeavesACleanStateAndTentativeBlockLeavesItUntouched) {
    // After either block an empty look-ahead must find no open run and no
    // held segment left over.
    for (const bool finalizedBlock : {true, false}) {
        DiarizerTimeline timeline(oneSlot());
        const std::vector<float> block{0.2f, 0.7f, 0.8f, 0.3f};
        std::vector<DiarizerSegment> finalized;
        std::vector<DiarizerSegment> tentative;
        {
            // updateSegments() is called directly and expects its caller to hold the lock. The
            // inner scope releases it before addPredictions() is used below.
            std::lock_guard guard(timeline.lock());
            timeline.updateSegments(block, finalizedBlock, false, finalized, tentative);
        }
        EXPECT_EQ(describe(finalizedBlock ? finalized : tentative), finalizedBlock ? "[1, 3)F " : "[1, 3)T ");
        EXPECT_TRUE((finalizedBlock ? tentative : finalized).empty());

        const DiarizerTimelineUpdate next = timeline.addPredictions({}, {});
        EXPECT_TRUE(next.finalizedSegments.empty());
        EXPECT_TRUE(next.tentativeSegments.empty()) << describe(next.tentativeSegments);
    }

    // A tentative block that opened a run must not carry it into the next chunk.
    DiarizerTimeline timeline(oneSlot());
    // The look-ahead covers frames 0 and 1, which the next call delivers as finalized silence. Had
    // the tentative run been kept, that silence would close it and produce a segment.
    timeline.addPredictions({}, std::vector{0.9f, 0.9f});
    EXPECT_EQ(describe(timeline.addPredictions(std::vector{0.1f, 0.1f}, {}).finalizedSegments), "");
}

TEST(DiarizerTimelineSegmentationTest, ADroppedRunReopeningAHeldSegmentLeavesItAsItWas) {
    // [1, 3) at 0.9 is held; a one-frame run at 0.6 joins it across the gap,
    // is too short and is dropped: the segment comes out unchanged.
    DiarizerTimeline timeline(oneSlot(0, 0, 2, 2));
    // The gap from 3 to 4 is within the minimum silence of 2, but the run of one frame is below
    // the minimum length of 2. Had it been absorbed, the activity would have fallen to (0.9 * 2 +
    // 0.6) / 3 = 0.8.
    const std::vector<float> values{0.1f, 0.9f, 0.9f, 0.1f, 0.6f, 0.1f, 0.1f, 0.1f, 0.1f, 0.1f};
    const DiarizerTimelineUpdate update = timeline.addPredictions(values, {});
    ASSERT_EQ(describe(update.finalizedSegments), "[1, 3)F ");
    EXPECT_FLOAT_EQ(update.finalizedSegments[0].activity, 0.9f);
}

// Values are interleaved by frame, so index 7 is slot 1 of frame 3. Slot 0's segment comes first
// although slot 1 spoke earlier, because each slot is cut over the whole block in turn.
TEST(DiarizerTimelineSegmentationTest, SegmentsComeOutBySlotThenTime) {
    DiarizerTimeline timeline(DiarizerTimelineConfig::make(2));
    // Slot 1 speaks at frames 0 and 3, slot 0 at frame 1.
    const std::vector<float> values{0.1f, 0.9f, 0.9f, 0.1f, 0.1f, 0.1f, 0.1f, 0.9f, 0.1f, 0.1f};
    const DiarizerTimelineUpdate update = timeline.addPredictions(values, {});
    ASSERT_EQ(update.finalizedSegments.size(), 3u);
    EXPECT_EQ(update.finalizedSegments[0], DiarizerSegment(0, 1, 2, true, 0.08f));
    EXPECT_EQ(update.finalizedSegments[1], DiarizerSegment(1, 0, 1, true, 0.08f));
    EXPECT_EQ(update.finalizedSegments[2], DiarizerSegment(1, 3, 4, true, 0.08f));
}

} // namespace
