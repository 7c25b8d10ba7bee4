/*
 * Checks the chunk-by-chunk form of speech detection, where each step takes the previous state and
 * returns a new one with at most one start or end event. A helper threads the state through a list
 * of probabilities and chunk lengths, and the tests then inspect the events and the intermediate
 * states. Positions count samples from the start of the stream, with the default padding of 1600
 * and a minimum silence of 12000 samples.
 */
#include "Korvane/VAD/VadSpeechSegmentation.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <vector>

using korvane::VadSegmentationConfig;
using korvane::VadState;
using korvane::VadStreamEvent;
using korvane::VadStreamResult;
using korvane::VadStreamState;
using korvane::VadSpeechSegmentation::advanceStream;

namespace {

// With the default offset of 0.15, silence begins below about 0.7; 0.8 lies between the two
// thresholds.
constexpr float detectorThreshold = 0.85f;

// Feeds chunks of the given probabilities and lengths; returns each result.
std::vector<VadStreamResult> feed(const std::vector<std::pair<float, std::int64_t>>& chunks,
                                  const VadSegmentationConfig& config = {}, bool returnSeconds = false) {
    std::vector<VadStreamResult> results;
    VadStreamState state = VadStreamState::initial();
    for (const auto& [probability, samples] : chunks) {
        // The model state is always the initial one, since the event logic under test depends on
        // the probability and not on what the model remembers. The last argument is the number of
        // decimals for times.
        results.push_back(advanceStream(state, VadState::initial(), probability, samples, detectorThreshold, config,
                                        returnSeconds, 1));
        // The next step must continue from this state; otherwise the sample count and the pending
        // silence would start over with each chunk.
        state = results.back().state;
    }
    return results;
}

// The start is moved back by the padding from the beginning of the chunk. For the first chunk that
// would be -1600 and is held at 0; for the third it is 8192 - 1600 = 6592.
TEST(VadStreamingTest, StartAtTheFirstSpeechChunkNeverBelowZero) {
    const auto results = feed({{0.9f, 4096}});
    ASSERT_TRUE(results[0].event.has_value());
    EXPECT_TRUE(results[0].event->isStart());
    EXPECT_EQ(results[0].event->sampleIndex, 0);
    // A time is filled in only when seconds are asked for.
    EXPECT_FALSE(results[0].event->time.has_value());
    EXPECT_TRUE(results[0].state.triggered);
    EXPECT_EQ(results[0].state.processedSamples, 4096);

    const auto later = feed({{0.1f, 4096}, {0.1f, 4096}, {0.9f, 4096}});
    EXPECT_FALSE(later[0].event.has_value());
    EXPECT_EQ(later[2].event->sampleIndex, 2 * 4096 - 1600);
}

TEST(VadStreamingTest, EndComesWhenTheSilenceHasLastedAndChunksBetweenThresholdsChangeNothing) {
    const auto results =
        feed({{0.9f, 4096}, {0.8f, 4096}, {0.5f, 4096}, {0.8f, 4096}, {0.6f, 4096}, {0.8f, 4096}, {0.1f, 4000}});
    EXPECT_FALSE(results[1].event.has_value());
    EXPECT_TRUE(results[1].state.triggered);
    // The mark is the end of the first quiet chunk.
    EXPECT_EQ(results[2].state.tempEndSample, 3 * 4096);
    EXPECT_FALSE(results[2].event.has_value());
    EXPECT_EQ(results[3].state.tempEndSample, 3 * 4096);
    // Ends 2 × 4096 after the mark: not yet.
    EXPECT_FALSE(results[4].event.has_value());
    // By now 3 × 4096 = 12288 samples have passed since the mark, more than the 12000 needed, but
    // 0.8 is not below the end threshold, so the end waits for a quiet chunk.
    EXPECT_FALSE(results[5].event.has_value());
    // Ends 3 × 4096 + 4000 after the mark.
    ASSERT_TRUE(results[6].event.has_value());
    EXPECT_TRUE(results[6].event->isEnd());
    // The end is the mark plus the padding minus the length of the current chunk: 12288 + 1600 -
    // 4000 = 9888. The last chunk is 4000 long, unlike the others, to show that its own length is
    // the one subtracted.
    EXPECT_EQ(results[6].event->sampleIndex, 3 * 4096 + 1600 - 4000);
    EXPECT_FALSE(results[6].state.triggered);
    EXPECT_FALSE(results[6].state.tempEndSample.has_value());
    EXPECT_EQ(results[6].probability, 0.1f);
}

// After speech returns, the next quiet chunk sets a new mark at its own end, 4 × 4096, and the
// earlier mark at 2 × 4096 is forgotten.
TEST(VadStreamingTest, SpeechClearsThePendingSilence) {
    const auto results = feed({{0.9f, 4096}, {0.1f, 4096}, {0.9f, 4096}, {0.1f, 4096}});
    EXPECT_EQ(results[1].state.tempEndSample, 2 * 4096);
    EXPECT_FALSE(results[2].state.tempEndSample.has_value());
    EXPECT_FALSE(results[2].event.has_value());
    EXPECT_EQ(results[3].state.tempEndSample, 4 * 4096);
}

TEST(VadStreamingTest, SecondsAreRoundedToTheResolution) {
    VadSegmentationConfig config;
    // Without padding the start falls exactly where the first chunk ends, so that chunk's length
    // alone sets the time: 24000 samples give 1.5 s, and 16800 give 1.05 s, rounded to 1.1.
    config.speechPadding = 0;
    std::vector<std::pair<float, std::int64_t>> chunks = {{0.1f, 24000}, {0.9f, 100}};
    EXPECT_EQ(feed(chunks, config, true)[1].event->time, 1.5);
    chunks = {{0.1f, 16800}, {0.9f, 100}};
    EXPECT_EQ(feed(chunks, config, true)[1].event->time, 1.1);
}

} // namespace
