/*
 * Runs a table of recording lengths, speech ends, chunk starts and warm-ups through `windowSpan`,
 * then compares the returned span and the sample and frame numbers derived from it. Nothing is
 * decoded, so the source holds plain silence: these results depend on positions, not on what the
 * audio contains.
 */
#include "Korvane/ASR/ChunkProcessor.h"
#include "Korvane/Audio/ArrayAudioSampleSource.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

using korvane::ArrayAudioSampleSource;
using korvane::ChunkProcessor;

namespace {

// Inputs and expected results of one call. Positions and `count` are in samples; `actualFrames`,
// `globalFrameOffset` and `emitAfter` are in frames of 1280 samples.
struct SpanCase {
    std::string name;
    std::int64_t totalSamples;
    std::int64_t speechEnd;
    std::int64_t chunkStart;
    std::int64_t warmup;
    ChunkProcessor::WindowSpan expected;
    std::int64_t count;
    std::int64_t actualFrames;
    std::int64_t globalFrameOffset;
    std::optional<std::int64_t> emitAfter;
};

} // namespace

// In the first row a full window of 239360 samples from 207360 would end at 446720, which is
// 146720 past the end of speech. That is 114.6 frames, rounded down to 114, so the start moves
// back by 114 * 1280 = 145920 to 61440. The 238560 samples from there to 300000 are rounded up to
// 187 frames.
TEST(WindowSpanTest, AWindowCoversItsSpanAndALastWindowReachesBackToFillTheWindow) {
    // clang-format off
    const std::vector<SpanCase> cases{
        // The last window reaches back 114 frames, so its tokens are only
        // returned from its own start on.
        {"last window reaching back", 300000, 300000, 207360, 0, {145920, 61440, 300000, 300800, true},
         238560, 187, 48, 162},
        {"warm-up inside a long recording", 1000000, 1000000, 100000, 8960, {8960, 91040, 330400, 330400, false},
         239360, 187, 71, 78},
        {"first window of a short recording: no reaching back", 200000, 200000, 0, 0, {0, 0, 200000, 239360, true},
         200000, 157, 0, std::nullopt},
        {"first window cut at the end of speech", 200000, 150000, 0, 0, {0, 0, 150000, 239360, true}, 150000, 118, 0,
         std::nullopt},
        {"a window short of the end keeps its length past the speech end", 1000000, 200000, 0, 0,
         {0, 0, 239360, 239360, false}, 239360, 187, 0, std::nullopt},
        {"a window starting after the speech end is empty", 300000, 100000, 207360, 0,
         {0, 207360, 100000, 446720, true}, -107360, 0, 162, std::nullopt},
        // The reach is capped at whole frames before the start.
        {"reaching back stops at the first sample", 200000, 200000, 1280, 0, {1280, 0, 200000, 239360, true}, 200000,
         157, 0, 1},
    };
    // clang-format on
    for (const SpanCase& test : cases) {
        const ArrayAudioSampleSource source(std::vector<float>(static_cast<std::size_t>(test.totalSamples), 0.0f));
        const ChunkProcessor processor(source, test.totalSamples, korvane::AppLogger("ChunkProcessor"), 2.0, 1280, 0);
        const ChunkProcessor::WindowSpan span =
            processor.windowSpan(test.chunkStart, ChunkProcessor::dualDecodeChunkSamples, test.warmup, test.speechEnd);
        EXPECT_EQ(span, test.expected) << test.name;
        EXPECT_EQ(span.count(), test.count) << test.name;
        EXPECT_EQ(span.isEmpty(), test.chunkStart >= test.expected.end) << test.name;
        // The empty row has a negative count, 100000 - 207360 = -107360, so its frame number is
        // only a filler and is not compared.
        if (test.count > 0) {
            EXPECT_EQ(span.actualAudioFrames(), test.actualFrames) << test.name;
        }
        EXPECT_EQ(span.globalFrameOffset(), test.globalFrameOffset) << test.name;
        EXPECT_EQ(span.emitTokensAfterGlobalFrame(), test.emitAfter) << test.name;
    }
}
