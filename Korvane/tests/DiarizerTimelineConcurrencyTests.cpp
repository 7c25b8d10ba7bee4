/*
 * Stresses one timeline with a writer on the test thread and three reader threads, checking that
 * readers see plausible values throughout. The writer adds chunks of two finalized and two
 * look-ahead frames for four slots, and at intervals takes snapshots, names speakers, rolls back
 * and finalizes. Readers loop until an atomic flag drops, counting their passes and any
 * out-of-range value in atomics, which are checked after the threads are joined.
 */
#include "Korvane/Diarizer/Timeline/DiarizerTimeline.h"
#include "Korvane/Diarizer/Timeline/DiarizerTimelineConfig.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <thread>
#include <vector>

using korvane::DiarizerSegment;
using korvane::DiarizerTimeline;
using korvane::DiarizerTimelineConfig;

namespace {

// Meant to run under ThreadSanitizer too (scripts/test --tsan): readers on
// several threads while one writer streams, snapshots and rolls back. A
// race shows as a sanitizer report, a lock-order fault as a hang.
TEST(DiarizerTimelineConcurrencyTest, ReadersRunAlongsideAStreamingWriter) {
    DiarizerTimelineConfig config = DiarizerTimelineConfig::make(4, 0.08f, 0.5f, 0.5f, 1, 1, 1, 2);
    // At two frames per chunk the store fills after 32 chunks, so old frames are being discarded
    // during nearly the whole run.
    config.maxStoredFrames = 64;
    DiarizerTimeline timeline(config);
    std::atomic<bool> writing{true};
    std::atomic<long> reads{0};
    std::atomic<long> badValues{0};

    const auto reader = [&] {
        while (writing.load()) {
            for (const auto& [slot, speaker] : timeline.speakers()) {
                const std::vector<DiarizerSegment> finalized = speaker->finalizedSegments();
                const std::vector<DiarizerSegment> tentative = speaker->tentativeSegments();
                (void)speaker->lastSegment();
                (void)speaker->description();
                // The run writes about 20000 frames per slot, so a list of more than 100000
                // segments could not be genuine.
                if (speaker->speechDuration() < 0 || speaker->numSpeechFrames() < 0 || finalized.size() > 100000 ||
                    tentative.size() > 100000) {
                    badValues.fetch_add(1);
                }
            }
            // The writer may advance or roll back between this call and the lookups below, so the
            // frame may no longer be available. NaN is therefore accepted, and only a number
            // outside 0 to 1 counts as bad.
            const int frame = timeline.numFinalizedFrames() - 1;
            for (int slot = 0; slot < 4; ++slot) {
                const float p = timeline.probability(slot, frame);
                const float t = timeline.tentativeProbability(slot, frame + 1);
                if ((!std::isnan(p) && (p < 0 || p > 1)) || (!std::isnan(t) && (t < 0 || t > 1))) {
                    badValues.fetch_add(1);
                }
            }
            (void)timeline.hasSegments();
            (void)timeline.duration();
            reads.fetch_add(1);
        }
    };
    std::vector<std::thread> readers;
    for (int i = 0; i < 3; ++i) {
        readers.emplace_back(reader);
    }

    std::vector<float> finalized(8);
    std::vector<float> tentative(8);
    DiarizerTimeline::Snapshot snapshot = timeline.takeSnapshot();
    for (int chunk = 0; chunk < 10000; ++chunk) {
        for (int frame = 0; frame < 2; ++frame) {
            for (int slot = 0; slot < 4; ++slot) {
                // Multiplying by the slot number makes higher slots change faster. Slot 0 speaks
                // for 7 frames in every 21, and its look-ahead alternates every 5, so tentative
                // segments often differ from the finalized ones that follow.
                const int position = (chunk * 2 + frame) * (slot + 1);
                finalized[std::size_t(frame * 4 + slot)] = (position / 7) % 3 == 0 ? 0.9f : 0.2f;
                tentative[std::size_t(frame * 4 + slot)] = (position / 5) % 2 == 0 ? 0.8f : 0.1f;
            }
        }
        timeline.addPredictions(finalized, tentative);
        if (chunk % 100 == 0) {
            snapshot = timeline.takeSnapshot();
        }
        // At chunk 249 the snapshot dates from chunk 200, so 49 chunks are undone. The name given
        // just before is discarded there and kept at chunk 499, as the flag alternates.
        if (chunk % 250 == 249) {
            timeline.upsertSpeaker("Ada", chunk % 4);
            timeline.rollback(snapshot, chunk % 500 == 499);
        }
        if (chunk % 1000 == 999) {
            timeline.finalize();
        }
    }
    // Must come before the joins, because the readers leave their loop only when this flag is
    // false.
    writing.store(false);
    for (std::thread& thread : readers) {
        thread.join();
    }

    EXPECT_EQ(badValues.load(), 0);
    EXPECT_GT(reads.load(), 0);
    EXPECT_TRUE(timeline.hasSegments());
}

} // namespace
