/*
 * Tests the timeline as a whole: chunks go in as finalized values plus replaceable look-ahead, and
 * segments come out both in the returned update and in per-slot speaker objects. The frame cursor
 * counts the finalized frames received, even when older values are no longer stored. Snapshots,
 * rollback, rebuild and reset have to keep cursor, stored values, open runs and speakers
 * consistent with one another. Failed calls are checked by comparing the observable state before
 * and after.
 */
#include "Korvane/Diarizer/Timeline/DiarizerTimeline.h"
#include "Korvane/Diarizer/Timeline/DiarizerTimelineConfig.h"
#include "Korvane/Diarizer/Timeline/DiarizerTimelineError.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

using korvane::DiarizerChunkResult;
using korvane::DiarizerSegment;
using korvane::DiarizerSpeaker;
using korvane::DiarizerTimeline;
using korvane::DiarizerTimelineConfig;
using korvane::DiarizerTimelineError;
using korvane::DiarizerTimelineUpdate;

namespace {

// Builds an expected segment. The finalized flag is fixed at true but does not take part in
// equality, so the same helper also serves for tentative segments.
DiarizerSegment frames(int slot, int start, int end) {
    return DiarizerSegment(slot, start, end, true, 0.08f);
}

// Every observable field, to show that a failed call changed nothing.
struct State {
    std::vector<float> finalized;
    std::vector<float> tentative;
    int finalizedFrames;
    int tentativeFrames;
    // Two lists per registered speaker, finalized then tentative, so a speaker that appears or
    // disappears also changes the comparison.
    std::vector<std::vector<DiarizerSegment>> segments;

    // Copies the contents at the moment of construction, so later calls on the timeline do not
    // alter a saved state.
    explicit State(const DiarizerTimeline& timeline)
        : finalized(timeline.finalizedPredictions()), tentative(timeline.tentativePredictions()),
          finalizedFrames(timeline.numFinalizedFrames()), tentativeFrames(timeline.numTentativeFrames()) {
        for (const auto& [slot, speaker] : timeline.speakers()) {
            segments.push_back(speaker->finalizedSegments());
            segments.push_back(speaker->tentativeSegments());
        }
    }
    // Compares member by member, and segments by slot and frames. Speaker names are not part of
    // the state.
    bool operator==(const State&) const = default;
};

// The run starts in finalized frame 1 and ends in look-ahead frame 2. Its end could still change,
// so the whole segment [1, 3) is tentative at first.
TEST(DiarizerTimelineTest, TentativeSegmentsBecomeFinalizedWhenTheirFramesAre) {
    DiarizerTimeline timeline(DiarizerTimelineConfig::make());
    const DiarizerTimelineUpdate first = timeline.addPredictions(std::vector{0.2f, 0.7f}, std::vector{0.8f, 0.3f});
    EXPECT_TRUE(first.finalizedSegments.empty());
    ASSERT_EQ(first.tentativeSegments, std::vector{frames(0, 1, 3)});
    EXPECT_FALSE(first.tentativeSegments[0].isFinalized);
    EXPECT_EQ(first.chunkResult.startFrame, 0);
    EXPECT_EQ(timeline.numFrames(), 4);
    EXPECT_FLOAT_EQ(timeline.tentativeProbability(0, 3), 0.3f);
    // Lookups take frame numbers of the whole timeline. Frame 1 is already finalized, so it is not
    // found among the tentative frames 2 and 3.
    EXPECT_TRUE(std::isnan(timeline.tentativeProbability(0, 1)));
    const std::shared_ptr<DiarizerSpeaker> speaker = timeline.speakers().at(0);
    EXPECT_FALSE(speaker->name().has_value());
    EXPECT_EQ(speaker->tentativeSegmentCount(), 1);

    // Delivers frames 2 and 3 again, now as finalized, replacing the earlier look-ahead. The run
    // opened in the first chunk goes on, so the mean covers both: (0.7 + 0.8) / 2 = 0.75.
    const DiarizerTimelineUpdate second = timeline.addPredictions(std::vector{0.8f, 0.3f}, {});
    ASSERT_EQ(second.finalizedSegments, std::vector{frames(0, 1, 3)});
    EXPECT_TRUE(second.finalizedSegments[0].isFinalized);
    EXPECT_FLOAT_EQ(second.finalizedSegments[0].activity, 0.75f);
    EXPECT_TRUE(second.tentativeSegments.empty());
    EXPECT_EQ(second.chunkResult.startFrame, 2);
    EXPECT_EQ(timeline.numFinalizedFrames(), 4);
    EXPECT_EQ(timeline.numTentativeFrames(), 0);
    // The speaker pointer was obtained before this chunk, which shows that the timeline updates
    // the same object rather than replacing it.
    EXPECT_EQ(speaker->finalizedSegments(), std::vector{frames(0, 1, 3)});
    EXPECT_EQ(speaker->tentativeSegmentCount(), 0);
    EXPECT_FLOAT_EQ(timeline.finalizedDuration(), 4 * 0.08f);
}

// With two slots the number of values in a block must be even. The check has to come before any
// change, so that a rejected call leaves cursor, values and segments alone.
TEST(DiarizerTimelineTest, MisalignedBlocksFailAndChangeNothing) {
    DiarizerTimeline timeline(DiarizerTimelineConfig::make(2));
    timeline.addPredictions(std::vector{0.9f, 0.1f, 0.9f, 0.1f}, std::vector{0.9f, 0.9f});
    const State before(timeline);

    try {
        timeline.addPredictions(std::vector<float>(7, 0.9f), {});
        FAIL() << "no error";
    } catch (const DiarizerTimelineError& error) {
        EXPECT_STREQ(error.what(),
                     "The number of finalized predictions (7) isn't a multiple of the speaker count (2).");
    }
    // The finalized part is valid here and only the look-ahead is misaligned. The chunk is refused
    // as a whole, so its valid half must not be applied either.
    EXPECT_THROW(timeline.addChunk(DiarizerChunkResult(2, {0.9f, 0.9f}, 1, {0.9f}, 0)), DiarizerTimelineError);
    EXPECT_THROW(timeline.rebuild(std::vector<float>(3, 0.9f), {}, false, true), DiarizerTimelineError);
    EXPECT_TRUE(State(timeline) == before);
    EXPECT_THROW(DiarizerTimeline(std::vector<float>(3, 0.9f), DiarizerTimelineConfig::make(2), true),
                 DiarizerTimelineError);
}

// Five frames arrive and three are kept, so frames 2 to 4 remain, the last six values. Frame
// numbers do not shift when old ones are dropped: slot 1 of frame 2 is still values[2 * 2 + 1] =
// 0.5. A dropped frame, an unknown slot and a frame not yet finalized all give NaN.
TEST(DiarizerTimelineTest, OnlyTheLastStoredFramesAreKeptAndLookedUp) {
    DiarizerTimelineConfig config = DiarizerTimelineConfig::make(2);
    config.maxStoredFrames = 3;
    DiarizerTimeline timeline(config);
    const std::vector<float> values{0.0f, 0.1f, 0.2f, 0.3f, 0.4f, 0.5f, 0.6f, 0.7f, 0.8f, 0.9f};
    timeline.addPredictions(std::span(values).first(4), {});
    timeline.addPredictions(std::span(values).subspan(4), std::vector{0.25f, 0.75f});

    EXPECT_EQ(timeline.finalizedPredictions(), std::vector(values.begin() + 4, values.end()));
    EXPECT_EQ(timeline.numFinalizedFrames(), 5);
    EXPECT_TRUE(std::isnan(timeline.probability(0, 1)));
    EXPECT_FLOAT_EQ(timeline.probability(0, 4), 0.8f);
    EXPECT_FLOAT_EQ(timeline.probability(1, 2), 0.5f);
    EXPECT_TRUE(std::isnan(timeline.probability(2, 4)));
    EXPECT_TRUE(std::isnan(timeline.probability(0, 5)));
    EXPECT_TRUE(std::isnan(timeline.probability(-1, 4)));
    EXPECT_FLOAT_EQ(timeline.tentativeProbability(1, 5), 0.75f);
}

// A limit of zero keeps no values, but the frames are still cut into segments and counted.
// Finalizing adds the one look-ahead frame and moves the count from 4 to 5, so the count must not
// be derived from the stored values.
TEST(DiarizerTimelineTest, StoringNoFramesStillAdvancesSegmentsAndCursor) {
    DiarizerTimelineConfig config = DiarizerTimelineConfig::make();
    config.maxStoredFrames = 0;
    DiarizerTimeline timeline(config);
    const DiarizerTimelineUpdate update =
        timeline.addPredictions(std::vector{0.2f, 0.7f, 0.8f, 0.3f}, std::vector{0.9f});
    EXPECT_EQ(update.finalizedSegments, std::vector{frames(0, 1, 3)});
    EXPECT_EQ(update.tentativeSegments, std::vector{frames(0, 4, 5)});
    EXPECT_TRUE(timeline.finalizedPredictions().empty());
    EXPECT_EQ(timeline.numFinalizedFrames(), 4);
    EXPECT_TRUE(std::isnan(timeline.probability(0, 3)));
    timeline.finalize();
    EXPECT_TRUE(timeline.finalizedPredictions().empty());
    EXPECT_EQ(timeline.numFinalizedFrames(), 5);
}

// With storage off, adding predictions creates no speakers, and the update is the only place where
// the segments appear.
TEST(DiarizerTimelineTest, WithoutStoringSegmentsOnlyUpdatesCarryThem) {
    DiarizerTimelineConfig config = DiarizerTimelineConfig::make();
    config.storeSegments = false;
    DiarizerTimeline timeline(config);
    const DiarizerTimelineUpdate update =
        timeline.addPredictions(std::vector{0.2f, 0.7f, 0.8f, 0.3f}, std::vector{0.9f});
    EXPECT_EQ(update.finalizedSegments.size(), 1u);
    EXPECT_EQ(update.tentativeSegments.size(), 1u);
    EXPECT_TRUE(timeline.speakers().empty());
    EXPECT_FALSE(timeline.hasSegments());

    // A registered speaker still receives nothing.
    const auto speaker = timeline.upsertSpeaker("Ada", 0);
    // Frame 4 is speech and frame 5 is not, so this chunk does contain a finished run. The speaker
    // stays empty because of the setting, not for lack of speech.
    timeline.addPredictions(std::vector{0.9f, 0.2f}, {});
    EXPECT_FALSE(speaker->hasSegments());
    EXPECT_FALSE(timeline.hasSegments());
}

// With no slots, a block of one or more values counts as misaligned, and the error reports a
// speaker count of 0. This case needs its own handling, because a remainder by zero is undefined.
// Empty blocks, finalizing and rebuilding remain allowed.
TEST(DiarizerTimelineTest, ATimelineWithoutSlotsAcceptsOnlyEmptyBlocks) {
    DiarizerTimeline timeline(DiarizerTimelineConfig::make(0));
    EXPECT_TRUE(timeline.addPredictions({}, {}).tentativeSegments.empty());
    EXPECT_EQ(timeline.numFrames(), 0);
    try {
        timeline.addPredictions(std::vector{0.5f}, {});
        FAIL() << "no error";
    } catch (const DiarizerTimelineError& error) {
        EXPECT_STREQ(error.what(),
                     "The number of finalized predictions (1) isn't a multiple of the speaker count (0).");
    }
    EXPECT_THROW(timeline.addPredictions({}, std::vector{0.5f}), DiarizerTimelineError);
    timeline.finalize();
    timeline.rebuild({}, {}, true, true);
    EXPECT_FLOAT_EQ(timeline.duration(), 0.0f);
    EXPECT_TRUE(std::isnan(timeline.probability(0, 0)));
    EXPECT_EQ(timeline.upsertSpeaker("Ada", std::nullopt), nullptr);

    // A negative slot count is taken as none.
    DiarizerTimeline negative(DiarizerTimelineConfig::make(-3));
    EXPECT_EQ(negative.speakerCapacity(), 0);
    EXPECT_EQ(negative.numTentativeFrames(), 0);
}

// Slots 0 and 2 are taken, so the next speaker without a requested slot gets 1 and the one after
// that gets 3. When the timeline is full, or the slot lies outside 0 to 3, the result is null.
TEST(DiarizerTimelineTest, UpsertingChoosesTheLowestFreeSlot) {
    DiarizerTimeline timeline(DiarizerTimelineConfig::make(4));
    const auto first = timeline.upsertSpeaker("Ada", 0);
    timeline.upsertSpeaker("Grace", 2);
    const auto free = timeline.upsertSpeaker("Linus", std::nullopt);
    ASSERT_NE(free, nullptr);
    EXPECT_EQ(free->index(), 1);
    EXPECT_NE(timeline.upsertSpeaker(std::nullopt, std::nullopt), nullptr);
    EXPECT_EQ(timeline.upsertSpeaker("Ken", std::nullopt), nullptr);
    EXPECT_EQ(timeline.upsertSpeaker("Ken", 4), nullptr);
    EXPECT_EQ(timeline.upsertSpeaker("Ken", -1), nullptr);

    // An occupied slot keeps its speaker object and takes the new name.
    const auto renamed = timeline.upsertSpeaker("Barbara", 0);
    EXPECT_EQ(renamed, first);
    EXPECT_EQ(first->name(), "Barbara");
    EXPECT_EQ(timeline.speakers().size(), 4u);

    // Removal hands back the speaker, or null for an empty or unknown slot. The freed slot 2 is
    // then the lowest free one and is used next.
    EXPECT_EQ(timeline.removeSpeaker(2, false)->name(), "Grace");
    EXPECT_EQ(timeline.removeSpeaker(2, false), nullptr);
    EXPECT_EQ(timeline.removeSpeaker(7, true), nullptr);
    EXPECT_EQ(timeline.upsertSpeaker("Ken", std::nullopt)->index(), 2);
}

// The run reaches the end of the block, so it is held as the tentative segment [0, 2) even though
// both frames are finalized.
TEST(DiarizerTimelineTest, ASpeakerTakingOverASlotCanTakeTheCurrentSegment) {
    DiarizerTimeline timeline(DiarizerTimelineConfig::make());
    timeline.addPredictions(std::vector{0.9f, 0.9f}, {});
    const auto previous = timeline.speakers().at(0);
    ASSERT_EQ(previous->tentativeSegments(), std::vector{frames(0, 0, 2)});

    const auto next = std::make_shared<DiarizerSpeaker>(platform::foundation::Uuid::random(), 3, "Ada");
    // The speaker was made for slot 3 and takes on the number of the slot it is placed in. With
    // the transfer flag set, the current segment moves to it and leaves the previous speaker
    // empty.
    EXPECT_EQ(timeline.upsertSpeaker(next, 0, true), next);
    EXPECT_EQ(next->index(), 0);
    EXPECT_EQ(next->tentativeSegments(), std::vector{frames(0, 0, 2)});
    EXPECT_FALSE(previous->hasSegments());
    // The run goes on in the new speaker.
    timeline.addPredictions(std::vector{0.9f, 0.1f}, {});
    EXPECT_EQ(next->finalizedSegments(), std::vector{frames(0, 0, 3)});

    // Without transfer the slot starts afresh: the open run is forgotten.
    DiarizerTimeline other(DiarizerTimelineConfig::make());
    other.addPredictions(std::vector{0.9f, 0.9f}, {});
    const auto fresh = std::make_shared<DiarizerSpeaker>();
    // The timeline forgets where the run began, so speech in frame 2 opens a new one and the
    // segment is [2, 3) instead of [0, 3).
    other.upsertSpeaker(fresh, 0, false);
    const DiarizerTimelineUpdate update = other.addPredictions(std::vector{0.9f, 0.1f}, {});
    EXPECT_EQ(update.finalizedSegments, std::vector{frames(0, 2, 3)});
    EXPECT_EQ(other.upsertSpeaker(nullptr, 0, false), nullptr);
}

// Frames, look-ahead and segments return to the snapshot in both passes; the flag decides only
// about names and newer speakers. When keeping, slot 0 stays "Grace" yet gets its old segments
// back.
TEST(DiarizerTimelineTest, RollbackRemovesOrKeepsSpeakersEnrolledAfterTheSnapshot) {
    for (const bool keeping : {false, true}) {
        DiarizerTimeline timeline(DiarizerTimelineConfig::make(2));
        timeline.addPredictions(std::vector{0.9f, 0.1f, 0.1f, 0.1f}, {});
        timeline.upsertSpeaker("Ada", 0);
        const DiarizerTimeline::Snapshot snapshot = timeline.takeSnapshot();

        timeline.upsertSpeaker("Grace", 0);
        const auto enrolled = timeline.upsertSpeaker("Linus", 1);
        // Slot 1 speaks in frame 2, and both slots speak in the look-ahead frame 4, so there is
        // finalized and tentative content to undo.
        timeline.addPredictions(std::vector{0.1f, 0.9f, 0.1f, 0.1f}, std::vector{0.9f, 0.9f});
        timeline.rollback(snapshot, keeping);

        EXPECT_EQ(timeline.numFinalizedFrames(), 2);
        EXPECT_EQ(timeline.numTentativeFrames(), 0);
        const auto speakers = timeline.speakers();
        EXPECT_EQ(speakers.at(0)->name(), keeping ? "Grace" : "Ada");
        EXPECT_EQ(speakers.at(0)->finalizedSegments(), std::vector{frames(0, 0, 1)});
        EXPECT_EQ(speakers.at(0)->tentativeSegmentCount(), 0);
        EXPECT_EQ(speakers.contains(1), keeping) << keeping;
        // The snapshot holds nothing for slot 1, so there is no content to restore to it: the kept
        // speaker is the same object and still has its segments.
        if (keeping) {
            EXPECT_EQ(speakers.at(1), enrolled);
            EXPECT_TRUE(enrolled->hasSegments());
        }
        // The segmentation state came back too: the same chunk cuts the same way.
        EXPECT_EQ(timeline.addPredictions(std::vector{0.1f, 0.9f, 0.1f, 0.1f}, {}).finalizedSegments,
                  std::vector{frames(1, 2, 3)});
    }
}

// A rollback restores the speakers that are still registered. The snapshot does contain "Ada", but
// a removed speaker stays removed.
TEST(DiarizerTimelineTest, RollbackDoesNotRecreateSpeakersRemovedSinceTheSnapshot) {
    DiarizerTimeline timeline(DiarizerTimelineConfig::make(2));
    timeline.upsertSpeaker("Ada", 1);
    const DiarizerTimeline::Snapshot snapshot = timeline.takeSnapshot();
    timeline.removeSpeaker(1, false);
    timeline.rollback(snapshot, false);
    EXPECT_TRUE(timeline.speakers().empty());
}

// Finalizing takes in the three look-ahead frames, making 5, and closes the run still open at
// frame 4 as [4, 5). The second call finds neither look-ahead nor an open run, so it must not add
// that segment again.
TEST(DiarizerTimelineTest, FinalizingTwiceChangesNothingTheSecondTime) {
    DiarizerTimeline timeline(DiarizerTimelineConfig::make());
    timeline.addPredictions(std::vector{0.1f, 0.9f}, std::vector{0.9f, 0.2f, 0.9f});
    timeline.finalize();
    const State once(timeline);
    EXPECT_EQ(once.finalizedFrames, 5);
    EXPECT_EQ(once.tentativeFrames, 0);
    EXPECT_EQ(timeline.speakers().at(0)->finalizedSegments(), (std::vector{frames(0, 1, 3), frames(0, 4, 5)}));
    timeline.finalize();
    EXPECT_TRUE(State(timeline) == once);
}

// The way frames are divided into chunks must not influence the result. The same 40 frames are
// streamed five at a time, rebuilt in one block, and rebuilt as 25 finalized plus 15 look-ahead
// frames. The thresholds differ and the pads and minimums are not zero, so runs and gaps that
// cross chunk borders matter.
TEST(DiarizerTimelineTest, RebuildingMatchesFeedingTheSameFramesChunkByChunk) {
    DiarizerTimelineConfig config = DiarizerTimelineConfig::make(2, 0.08f, 0.6f, 0.4f, 1, 1, 2, 2);
    // Two slots over 40 frames with runs, short blips and short gaps.
    std::vector<float> values;
    for (int frame = 0; frame < 40; ++frame) {
        // Slot 0 moves up and down across both thresholds: 0, 0.7, 0.4, 0.1, 0.8 and so on. Slot 1
        // speaks for six frames and then rests for six, apart from single loud frames such as
        // frame 10.
        values.push_back(float((frame * 7) % 10) / 10.0f);
        values.push_back((frame / 6) % 2 == 0 ? 0.8f : ((frame % 5 == 0) ? 0.7f : 0.1f));
    }

    DiarizerTimeline streamed(config);
    for (int start = 0; start < 40; start += 5) {
        const auto finalized = std::span(values).subspan(std::size_t(start) * 2, 10);
        // The look-ahead is at most three frames, that is 6 values, and shrinks to nothing for the
        // last chunk, whose subspan starts exactly at the end of the data.
        const std::size_t lookAhead = std::min<std::size_t>(6, values.size() - std::size_t(start + 5) * 2);
        streamed.addPredictions(finalized, std::span(values).subspan(std::size_t(start + 5) * 2, lookAhead));
    }
    streamed.finalize();

    const DiarizerTimeline rebuilt(values, config, true);
    const DiarizerTimeline split{std::span(values).first(50), std::span(values).subspan(50), config, true};
    for (const DiarizerTimeline* other : {&rebuilt, &split}) {
        EXPECT_EQ(other->numFinalizedFrames(), 40);
        EXPECT_EQ(other->finalizedPredictions(), values);
        ASSERT_EQ(other->speakers().size(), streamed.speakers().size());
        for (const auto& [slot, speaker] : streamed.speakers()) {
            const std::vector<DiarizerSegment> expected = speaker->finalizedSegments();
            const std::vector<DiarizerSegment> actual = other->speakers().at(slot)->finalizedSegments();
            ASSERT_EQ(actual, expected) << "slot " << slot;
            EXPECT_FALSE(expected.empty());
            // Segment equality ignores activity, so it is compared separately.
            for (std::size_t i = 0; i < expected.size(); ++i) {
                EXPECT_FLOAT_EQ(actual[i].activity, expected[i].activity);
            }
        }
    }
}

// In the first frame all three slots speak, so slots 0 and 1 gain unnamed speakers beside "Ada" in
// slot 2.
TEST(DiarizerTimelineTest, ResetsKeepTheChosenSpeakersWithoutSegments) {
    DiarizerTimeline timeline(DiarizerTimelineConfig::make(3));
    timeline.upsertSpeaker("Ada", 2);
    timeline.addPredictions(std::vector{0.9f, 0.9f, 0.9f, 0.1f, 0.1f, 0.1f}, {});
    ASSERT_EQ(timeline.speakers().size(), 3u);

    // A predicate that fails leaves everything as it was.
    const State before(timeline);
    // The predicate rejects speakers 0 and 1 and throws for 2. Nobody may be removed until it has
    // answered for everyone, or a failure could leave the timeline half reset.
    EXPECT_THROW(timeline.resetKeepingSpeakersWhere([](DiarizerSpeaker& speaker) -> bool {
        if (speaker.index() == 2) {
            throw std::runtime_error("no");
        }
        return false;
    }),
                 std::runtime_error);
    EXPECT_TRUE(State(timeline) == before);
    EXPECT_EQ(timeline.speakers().size(), 3u);

    // Only the named speaker passes. It keeps its slot and name but loses its segments, and the
    // cursor returns to 0.
    timeline.resetKeepingSpeakersWhere([](DiarizerSpeaker& speaker) { return speaker.name().has_value(); });
    EXPECT_EQ(timeline.numFrames(), 0);
    const auto kept = timeline.speakers();
    ASSERT_EQ(kept.size(), 1u);
    EXPECT_EQ(kept.at(2)->name(), "Ada");
    EXPECT_FALSE(timeline.hasSegments());

    timeline.addPredictions(std::vector{0.9f, 0.9f, 0.9f}, {});
    // reset(true) also keeps unnamed speakers, here the two just created by the new chunk, while
    // reset(false) removes even the named one.
    timeline.reset(true);
    EXPECT_EQ(timeline.speakers().size(), 3u);
    EXPECT_FALSE(timeline.hasSegments());
    timeline.reset(false);
    EXPECT_TRUE(timeline.speakers().empty());
}

// Slot 1 speaks in both frames, so the snapshot is taken in the middle of an open run, the state
// most easily lost in a copy.
TEST(DiarizerTimelineTest, ATimelineFromASnapshotHasNewSpeakersWithTheSameContent) {
    DiarizerTimeline timeline(DiarizerTimelineConfig::make(2));
    timeline.upsertSpeaker("Ada", 1);
    timeline.addPredictions(std::vector{0.1f, 0.9f, 0.1f, 0.9f}, {});
    const DiarizerTimeline::ConfiguredSnapshot configured{timeline.config(), timeline.takeSnapshot()};

    DiarizerTimeline copy(configured);
    EXPECT_EQ(copy.numFinalizedFrames(), 2);
    EXPECT_EQ(copy.finalizedPredictions(), timeline.finalizedPredictions());
    const auto original = timeline.speakers().at(1);
    const auto restored = copy.speakers().at(1);
    // The restored speakers are separate objects with their own ids, so feeding the copy does not
    // change the original. That is why the same chunk can be given to both below.
    EXPECT_NE(restored, original);
    EXPECT_NE(restored->id(), original->id());
    EXPECT_EQ(restored->name(), "Ada");
    EXPECT_EQ(restored->tentativeSegments(), original->tentativeSegments());
    // The open run continues in the copy as in the original.
    EXPECT_EQ(copy.addPredictions(std::vector{0.1f, 0.1f}, {}).finalizedSegments,
              timeline.addPredictions(std::vector{0.1f, 0.1f}, {}).finalizedSegments);

    // The configuration passed with the snapshot decides: with segment storage off, the speakers
    // in the snapshot are not created.
    DiarizerTimelineConfig withoutSegments = timeline.config();
    withoutSegments.storeSegments = false;
    EXPECT_TRUE(DiarizerTimeline(configured.snapshot, withoutSegments).speakers().empty());
}

} // namespace
