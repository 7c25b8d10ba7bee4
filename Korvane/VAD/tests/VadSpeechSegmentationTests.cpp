/*
 * Checks how a list of per-chunk probabilities becomes speech ranges in samples, segments in
 * seconds and finally slices of audio. The probabilities are written by hand as runs of equal
 * values, so no model is needed. Expected bounds are given as chunk multiples plus or minus the
 * padding, which shows which chunk edge each bound comes from. The table test covers the range
 * rules, and the two tests after it cover the conversion to seconds and the cutting.
 */
#include "Korvane/VAD/VadSpeechSegmentation.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>
#include <vector>

using korvane::VadSegment;
using korvane::VadSegmentationConfig;
using korvane::VadSpeechSegmentation::detectSpeechSampleRanges;
using korvane::VadSpeechSegmentation::SampleRange;
using korvane::VadSpeechSegmentation::segmentSpeech;
using korvane::VadSpeechSegmentation::sliceSamples;

namespace {

// A chunk of 4096 samples lasts 0.256 s at 16 kHz. In samples the default settings are 2400 for
// minimum speech, 12000 for minimum silence, 224000 for the longest speech and 1600 for the
// padding, so silence needs about three chunks to end a region.
constexpr std::int64_t chunk = 4096;
constexpr float threshold = 0.85f;

// Expands run lengths into one probability per chunk: {10, 0.9}, {5, 0.1} gives fifteen values.
std::vector<float> run(std::initializer_list<std::pair<int, float>> pieces) {
    std::vector<float> probabilities;
    for (const auto& [count, probability] : pieces) probabilities.insert(probabilities.end(), count, probability);
    return probabilities;
}

// Zero padding puts the range bounds exactly on chunk edges, which isolates the threshold logic
// from the padding.
VadSegmentationConfig withPadding(double seconds) {
    VadSegmentationConfig config;
    config.speechPadding = seconds;
    return config;
}

VadSegmentationConfig withoutLimit() {
    VadSegmentationConfig config;
    config.maxSpeechDuration = std::numeric_limits<double>::infinity();
    return config;
}

// The sample count is separate from the number of probabilities because the last chunk may be only
// partly filled, as in the case with one probability and 100 samples.
struct RangeCase {
    std::string name;
    std::vector<float> probabilities;
    std::int64_t totalSamples;
    VadSegmentationConfig config;
    std::vector<SampleRange> expected;
};

// The hard cut ends at 53 chunks, 217088 samples, which stays below the limit of 224000 even with
// padding. In the split cases 0.5 is below the end threshold of 0.7 but above the split threshold
// of 0.3, so it counts as a shallow dip; 0.2 is a deep one. In the threshold cases 0.8 neither
// ends nor renews speech, so the silence begun at chunk 4 is 3 × 4096 = 12288 samples old by chunk
// 7 and closes the region, while a single 0.85 restarts that count.
TEST(VadSpeechSegmentationTest, RangesFromChunkProbabilities) {
    const std::vector<RangeCase> cases = {
        {"speech then silence ends at the silence, padded",
         run({{10, 0.9f}, {5, 0.1f}}),
         15 * chunk,
         {},
         {{0, 10 * chunk + 1600}}},
        {"no dip: hard cut at the first chunk past the limit",
         run({{80, 0.9f}}),
         80 * chunk,
         {},
         {{0, 53 * chunk + 1600}, {54 * chunk - 1600, 80 * chunk}}},
        {"split in the dip deep enough, not the later shallow one",
         run({{20, 0.9f}, {2, 0.2f}, {20, 0.9f}, {2, 0.5f}, {30, 0.9f}}),
         74 * chunk,
         {},
         {{0, 20 * chunk + 1600}, {22 * chunk - 1600, 74 * chunk}}},
        {"only shallow dips: the longest one is taken",
         run({{10, 0.9f}, {1, 0.5f}, {20, 0.9f}, {2, 0.5f}, {30, 0.9f}}),
         63 * chunk,
         {},
         {{0, 31 * chunk + 1600}, {33 * chunk - 1600, 63 * chunk}}},
        {"too short for minimum speech", run({{1, 0.9f}}), 100, {}, {}},
        {"padded end cut at the audio length", run({{1, 0.9f}}), chunk, {}, {{0, chunk}}},
        {"close ranges share the gap and touch",
         run({{3, 0.9f}, {2, 0.1f}, {4, 0.9f}}),
         9 * chunk,
         [] {
             // Padding of 0.3 s is 4800 samples a side, 9600 in all, but the gap is only two
             // chunks, 8192. Each side therefore gets half, 4096, and the ranges meet at chunk 4
             // without overlapping.
             VadSegmentationConfig config = withPadding(0.3);
             // The default 0.75 s would bridge the two quiet chunks into one range; 0.25 s is 4000
             // samples, less than one chunk, so the gap really separates them.
             config.minSilenceDuration = 0.25;
             return config;
         }(),
         {{0, 4 * chunk}, {4 * chunk, 9 * chunk}}},
        {"chunks between the thresholds keep the silence pending",
         run({{4, 0.9f}, {1, 0.1f}, {2, 0.8f}, {1, 0.1f}, {4, 0.9f}}),
         12 * chunk,
         withPadding(0),
         {{0, 4 * chunk}, {8 * chunk, 12 * chunk}}},
        {"a chunk at the speech threshold clears the pending silence",
         run({{4, 0.9f}, {1, 0.1f}, {1, 0.85f}, {1, 0.1f}, {1, 0.1f}, {4, 0.9f}}),
         12 * chunk,
         withPadding(0),
         {{0, 12 * chunk}}},
        {"no limit: one long region", run({{80, 0.9f}}), 80 * chunk, withoutLimit(), {{0, 80 * chunk}}},
        {"nothing above the threshold", run({{10, 0.84f}}), 10 * chunk, {}, {}},
    };
    for (const RangeCase& c : cases) {
        SCOPED_TRACE(c.name);
        const std::vector<SampleRange> ranges =
            detectSpeechSampleRanges(c.probabilities, c.totalSamples, threshold, c.config);
        // Stops the test on a count mismatch, since the loop indexes both lists with the same
        // counter.
        ASSERT_EQ(ranges.size(), c.expected.size());
        for (std::size_t i = 0; i < ranges.size(); ++i) {
            EXPECT_EQ(ranges[i].start, c.expected[i].start) << "range " << i;
            EXPECT_EQ(ranges[i].end, c.expected[i].end) << "range " << i;
        }
    }
}

TEST(VadSpeechSegmentationTest, SegmentsAreInSecondsAndNeedAudio) {
    const std::vector<float> probabilities = run({{10, 0.9f}, {5, 0.1f}});
    const std::vector<VadSegment> segments = segmentSpeech(probabilities, 15 * chunk, threshold, {});
    ASSERT_EQ(segments.size(), 1u);
    EXPECT_EQ(segments[0].startTime, 0.0);
    // 10 × 4096 + 1600 = 42560 samples, which is 2.66 s.
    EXPECT_EQ(segments[0].endTime, static_cast<double>(10 * chunk + 1600) / 16000.0);

    // Either input being empty, the probabilities or the audio, gives no segments and no error.
    EXPECT_TRUE(segmentSpeech({}, 15 * chunk, threshold, {}).empty());
    EXPECT_TRUE(segmentSpeech(probabilities, 0, threshold, {}).empty());
}

TEST(VadSpeechSegmentationTest, SlicesTruncateAndStayInsideTheAudio) {
    std::vector<float> samples(100);
    // Each sample holds its own index, so a slice shows directly where it was cut.
    for (std::size_t i = 0; i < samples.size(); ++i) samples[i] = static_cast<float>(i);
    // Start 10.9 and end 20.5 truncate to 10 and 20, the end being exclusive. End 200 is cut to
    // the 100 samples there are. The empty segment still yields an empty slice, so slices and
    // segments keep matching by index.
    const std::vector<std::vector<float>> slices =
        sliceSamples(samples, {{10.9 / 16000.0, 20.5 / 16000.0}, {90.0 / 16000.0, 200.0 / 16000.0}, {0, 0}});
    ASSERT_EQ(slices.size(), 3u);
    EXPECT_EQ(slices[0], std::vector<float>(samples.begin() + 10, samples.begin() + 20));
    EXPECT_EQ(slices[1], std::vector<float>(samples.begin() + 90, samples.end()));
    EXPECT_TRUE(slices[2].empty());
}

} // namespace
