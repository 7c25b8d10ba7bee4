/*
 * Checks how per-window speaker activity and cluster assignments become one timeline of speaker
 * segments. Most tests start from silent windows, switch on local speakers over frame ranges, pass
 * cluster rows and centroids to buildSegments, and compare the result as short texts. Frames of
 * overlapping windows are laid on one shared grid, where the averaged speaker count decides how
 * many clusters a frame gets and the votes decide which. The later tests feed hand-made segments
 * straight into merging, sanitizing and the speaker database. In the cluster rows, one row stands
 * for a window and one entry for a local speaker, with -2 for a speaker that has no cluster.
 */
#include "Korvane/Diarizer/Offline/Utils/OfflineReconstruction.h"
#include "Korvane/tests/DiarizerLogCapture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <limits>
#include <optional>
#include <string>
#include <vector>

using korvane::OfflineDiarizerConfig;
using korvane::OfflineReconstruction;
using korvane::SegmentationOutput;
using korvane::TimedSpeakerSegment;
using Clusters = std::vector<std::vector<std::int64_t>>;
using Vectors = std::vector<std::vector<double>>;

namespace {

// Windows of `frames` frames and three local speakers, all silent, starting
// at the given offsets.
SegmentationOutput silentWindows(std::vector<double> offsets, std::int64_t frames, double frameDuration) {
    SegmentationOutput output;
    // The count has to be read before the offsets are moved into the output two steps further
    // down.
    output.numChunks = static_cast<std::int64_t>(offsets.size());
    output.numFrames = frames;
    output.numSpeakers = 3;
    output.chunkOffsets = std::move(offsets);
    output.frameDuration = frameDuration;
    // Weights are indexed by window, then frame, then local speaker.
    output.speakerWeights.assign(output.chunkOffsets.size(),
                                 std::vector<std::vector<float>>(static_cast<std::size_t>(frames), {0, 0, 0}));
    output.logProbs = output.speakerWeights;
    return output;
}

void activate(SegmentationOutput& output, std::size_t window, std::size_t speaker, std::size_t from, std::size_t to,
              float weight = 1.0f) {
    // The range is half open, so activating 0 to 10 and then 10 to 20 leaves neither a gap nor a
    // shared frame.
    for (std::size_t f = from; f < to; ++f) output.speakerWeights[window][f][speaker] = weight;
}

// The segments as "speaker start–end" texts, in result order.
std::vector<std::string> described(const std::vector<TimedSpeakerSegment>& segments) {
    std::vector<std::string> texts;
    for (const auto& segment : segments) {
        char text[96];
        // Times are cut to two decimals, which hides the float error of frame times such as 10 *
        // 0.1. Tests that need exact times or the quality compare those fields directly.
        std::snprintf(text, sizeof text, "%s %.2f-%.2f", segment.speakerId.c_str(), segment.startTimeSeconds,
                      segment.endTimeSeconds);
        texts.emplace_back(text);
    }
    return texts;
}

// No minimum segment length, so that short test grids keep every run.
OfflineDiarizerConfig keepEverything() {
    // With the default configuration a segment of 0.9 s is already dropped, as the sanitize test
    // shows, while many grids here last just one second or less.
    OfflineDiarizerConfig config = OfflineDiarizerConfig::defaultConfig();
    config.embedding.minSegmentDurationSeconds = 0.0;
    return config;
}

TimedSpeakerSegment segment(const std::string& speaker, float start, float end, float quality = 1.0f) {
    // The one-element embedding is a filler; tests that look at embeddings build their segments in
    // full.
    return TimedSpeakerSegment(speaker, {1.0f}, start, end, quality);
}

// The number of centroids also limits how many clusters a frame can be given, so four of them
// leave room for clusters that get no votes.
const Vectors fourCentroids = {{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}, {0, 0, 0, 1}};

TEST(OfflineReconstructionTest, NoWindowsFramesOrFrameDurationGiveNothingSilently) {
    // Each broken copy differs from this output in one field. The usable one must still give a
    // segment, which shows that the empty results come from that field and not from the input as a
    // whole.
    SegmentationOutput usable = silentWindows({0.0}, 20, 0.5);
    activate(usable, 0, 0, 0, 20);
    SegmentationOutput noWindows = usable;
    noWindows.numChunks = 0;
    SegmentationOutput noFrames = usable;
    noFrames.numFrames = 0;
    SegmentationOutput noDuration = usable;
    noDuration.frameDuration = 0.0;
    const OfflineReconstruction stage(OfflineDiarizerConfig::defaultConfig());
    for (const auto* output : {&noWindows, &noFrames, &noDuration}) {
        EXPECT_TRUE(stage.buildSegments(*output, {{0, -2, -2}}, {{1.0}}).empty());
    }
    EXPECT_EQ(stage.buildSegments(usable, {{0, -2, -2}}, {{1.0}}).size(), 1u);

    // The calls are repeated inside the capture, and an early return must not log even the
    // speaker-count histogram.
    const auto messages = korvane::testing::loggedMessages([&] {
        for (const auto* output : {&noWindows, &noFrames, &noDuration})
            stage.buildSegments(*output, {{0, -2, -2}}, {{1.0}});
    });
    if (!messages) GTEST_SKIP() << "no private journal here";
    EXPECT_TRUE(messages->empty());
}

TEST(OfflineReconstructionTest, OneSpeakerOfOneWindowBecomesOneSegment) {
    SegmentationOutput output = silentWindows({0.0}, 20, 0.5);
    // Frames 10 to 19 of 0.5 s each cover 5.0 to 10.0 s. Cluster 0 is reported as S1, since labels
    // count from one.
    activate(output, 0, 0, 10, 20);
    const auto segments = OfflineReconstruction(OfflineDiarizerConfig::defaultConfig())
                              .buildSegments(output, {{0, -2, -2}}, {{0.25, -1.5}});
    ASSERT_EQ(segments.size(), 1u);
    EXPECT_EQ(segments[0].speakerId, "S1");
    EXPECT_EQ(segments[0].startTimeSeconds, 5.0f);
    EXPECT_EQ(segments[0].endTimeSeconds, 10.0f);
    EXPECT_EQ(segments[0].qualityScore, 1.0f);
    // The embedding is the centroid of the cluster converted from double to float. Both numbers
    // are exact in float, so they can be compared without a tolerance.
    EXPECT_EQ(segments[0].embedding, (std::vector<float>{0.25f, -1.5f}));

    const auto messages = korvane::testing::loggedMessages([&] {
        OfflineReconstruction(OfflineDiarizerConfig::defaultConfig()).buildSegments(output, {{0, -2, -2}}, {{1.0}});
    });
    if (!messages) GTEST_SKIP() << "no private journal here";
    // Ten frames have no speaker and ten have one. The whole message list is compared, so any
    // further log line fails the test.
    EXPECT_EQ(*messages, (std::vector<std::string>{"Speaker-count histogram 0:10, 1:10"}));
}

TEST(OfflineReconstructionTest, RunsEndAtTheNextFrameStartOrTheEndOfTheGrid) {
    SegmentationOutput output = silentWindows({0.0}, 20, 0.5);
    // The second speaker stops after frame 9 and ends where frame 10 starts, at 10 * 0.5 = 5.0 s.
    // The first runs to the last frame and has no next start, so it ends with the grid at 20 * 0.5
    // = 10.0 s. Both start at 2.0 s, and the earlier end sorts first.
    activate(output, 0, 0, 4, 20);
    activate(output, 0, 1, 4, 10);
    const auto segments = OfflineReconstruction(keepEverything()).buildSegments(output, {{0, 1, -2}}, fourCentroids);
    EXPECT_EQ(described(segments), (std::vector<std::string>{"S2 2.00-5.00", "S1 2.00-10.00"}));
}

TEST(OfflineReconstructionTest, LocalSpeakersOfOneClusterAddTheirMaximumButBothCount) {
    SegmentationOutput weak = silentWindows({0.0}, 10, 0.1);
    activate(weak, 0, 0, 0, 10, 0.3f);
    activate(weak, 0, 1, 0, 10, 0.4f);
    const auto one = OfflineReconstruction(keepEverything()).buildSegments(weak, {{0, 0, -2}}, fourCentroids);
    ASSERT_EQ(one.size(), 1u);
    EXPECT_EQ(one[0].speakerId, "S1");
    // The quality is the larger of the two weights; adding them would give 0.7.
    EXPECT_FLOAT_EQ(one[0].qualityScore, 0.4f);

    // Two full-strength speakers of one cluster make two speakers in the
    // frame: the second place goes to the lowest cluster without votes.
    SegmentationOutput strong = silentWindows({0.0}, 10, 0.1);
    // Cluster 2 gets all the votes and is reported as S3. The second place falls to cluster 0,
    // reported as S1, whose quality is 0 because nothing voted for it.
    activate(strong, 0, 0, 0, 10);
    activate(strong, 0, 1, 0, 10);
    const auto two = OfflineReconstruction(keepEverything()).buildSegments(strong, {{2, 2, -2}}, fourCentroids);
    EXPECT_EQ(described(two), (std::vector<std::string>{"S1 0.00-1.00", "S3 0.00-1.00"}));
    EXPECT_EQ(two[0].qualityScore, 0.0f);
}

TEST(OfflineReconstructionTest, SpeakerCountsRoundHalfToEvenAndTopVotesWin) {
    // The entry activeSpeakers[w] lists the local speakers that talk through the whole of window
    // w.
    struct Case {
        const char* name;
        std::vector<std::vector<int>> activeSpeakers;
        Clusters clusters;
        Vectors centroids;
        std::vector<std::string> expected;
    };
    // The first two cases belong together. Rounding halves up would also turn 1.5 into 2, but it
    // would turn 2.5 into 3 and add S3 to the second result.
    const std::vector<Case> cases = {
        // (2 + 1) / 2 = 1.5 rounds to 2: the two clusters with votes.
        {"sum 3 over two windows",
         {{0, 1}, {0}},
         {{0, 1, 2}, {0, 1, 2}},
         fourCentroids,
         {"S1 0.00-1.00", "S2 0.00-1.00"}},
        // (3 + 2) / 2 = 2.5 rounds to 2, leaving the weakest cluster out.
        {"sum 5 over two windows",
         {{0, 1, 2}, {0, 1}},
         {{0, 1, 2}, {0, 1, 2}},
         fourCentroids,
         {"S1 0.00-1.00", "S2 0.00-1.00"}},
        // Never more speakers than clusters.
        {"count above the clusters", {{0, 1, 2}, {0, 1, 2}}, {{0, 0, 0}, {0, 0, 0}}, {{1.0}}, {"S1 0.00-1.00"}},
        // Two speakers, votes only for cluster 3: cluster 3, then the lowest zero-sum cluster.
        {"votes for cluster 3 only",
         {{0, 1}, {0, 1}},
         {{3, -2, -2}, {3, -2, -2}},
         fourCentroids,
         {"S1 0.00-1.00", "S4 0.00-1.00"}},
    };
    for (const Case& c : cases) {
        // Both windows start at 0, so all ten frames are covered twice and the speaker counts are
        // averaged over two windows.
        SegmentationOutput output = silentWindows({0.0, 0.0}, 10, 0.1);
        for (std::size_t w = 0; w < c.activeSpeakers.size(); ++w) {
            for (int speaker : c.activeSpeakers[w]) activate(output, w, static_cast<std::size_t>(speaker), 0, 10);
        }
        EXPECT_EQ(described(OfflineReconstruction(keepEverything()).buildSegments(output, c.clusters, c.centroids)),
                  c.expected)
            << c.name;
    }
}

TEST(OfflineReconstructionTest, OverlappingWindowsShareOneGridAndMissingInputsDegrade) {
    // The second window starts 0.5 s later; its frames land on the shared grid.
    SegmentationOutput output = silentWindows({0.0, 0.5}, 10, 0.1);
    // With a shift of 0.5 s and frames of 0.1 s, the second window covers grid frames 5 to 14. The
    // union is 15 frames, and the two runs of cluster 0 join into one segment of 1.5 s.
    activate(output, 0, 0, 0, 10);
    activate(output, 1, 1, 0, 10);
    OfflineReconstruction stage(keepEverything());
    EXPECT_EQ(described(stage.buildSegments(output, {{0, -2, -2}, {-2, 0, -2}}, fourCentroids)),
              (std::vector<std::string>{"S1 0.00-1.50"}));
    // A window without hard clusters only adds to the speaker counts, which
    // keep the tie-break cluster 0; without centroids embeddings are empty.
    const auto noClusters = stage.buildSegments(output, {{1, -2, -2}}, {});
    // The single cluster row names cluster 1, yet the whole stretch is reported as S1, because
    // with no centroids there is no such cluster to choose.
    EXPECT_EQ(described(noClusters), (std::vector<std::string>{"S1 0.00-1.50"}));
    EXPECT_TRUE(noClusters[0].embedding.empty());
    // Offsets missing: windows start at their index times the window length.
    output.chunkOffsets.clear();
    output.numChunks = 2;
    OfflineDiarizerConfig shortWindows = keepEverything();
    // Two windows of 1.0 s then start at 0 and 1 s. Their ten frames each no longer overlap but
    // meet, which gives 2.0 s in place of 1.5 s.
    shortWindows.segmentation.windowDurationSeconds = 1.0;
    EXPECT_EQ(
        described(OfflineReconstruction(shortWindows).buildSegments(output, {{0, -2, -2}, {-2, 0, -2}}, fourCentroids)),
        (std::vector<std::string>{"S1 0.00-2.00"}));
    // A window start that is not finite leaves no usable grid.
    output.chunkOffsets = {0.0, std::numeric_limits<double>::infinity()};
    // An infinite start would make the grid endless, so the result is empty instead.
    EXPECT_TRUE(stage.buildSegments(output, {{0, -2, -2}, {-2, 0, -2}}, fourCentroids).empty());
}

TEST(OfflineReconstructionTest, ZeroVoteFramesAreRepairedOnlyWhenEnabledWithAnEmbedder) {
    // Local speaker 1 talks alone in frames 10–19 but has no cluster.
    SegmentationOutput output = silentWindows({0.0}, 20, 0.1);
    // Frames 10 to 19 have a speaker count of one but no vote for any cluster, and this is the
    // state the repair looks for.
    activate(output, 0, 0, 0, 10);
    activate(output, 0, 1, 10, 20);
    const Clusters clusters = {{0, -2, -2}};
    const Vectors centroids = {{1.0, 0.0}, {0.0, 1.0}};
    std::vector<std::pair<double, double>> calls;
    // The answer points almost entirely along the second centroid, so a repaired run must move to
    // S2. Recording the spans shows what the stage asked for.
    const OfflineReconstruction::SpanEmbedder embedder = [&](double start, double end) {
        calls.emplace_back(start, end);
        return std::optional<std::vector<float>>(std::vector<float>{0.1f, 0.9f});
    };

    OfflineDiarizerConfig enabled = keepEverything();
    enabled.zeroVoteReembed = {true, 0.4};
    EXPECT_EQ(described(OfflineReconstruction(enabled).buildSegments(output, clusters, centroids, embedder)),
              (std::vector<std::string>{"S1 0.00-1.00", "S2 1.00-2.00"}));
    // Ten neighbouring frames without votes are embedded as one span, from 10 * 0.1 to 20 * 0.1 s,
    // not frame by frame.
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_DOUBLE_EQ(calls[0].first, 1.0);
    EXPECT_DOUBLE_EQ(calls[0].second, 2.0);

    // Off, or without an embedder: the tie-break keeps cluster 0 throughout.
    EXPECT_EQ(described(OfflineReconstruction(keepEverything()).buildSegments(output, clusters, centroids, embedder)),
              (std::vector<std::string>{"S1 0.00-2.00"}));
    EXPECT_EQ(described(OfflineReconstruction(enabled).buildSegments(output, clusters, centroids)),
              (std::vector<std::string>{"S1 0.00-2.00"}));
    // The count is unchanged, so the disabled stage did not call the embedder it was given.
    EXPECT_EQ(calls.size(), 1u);
}

TEST(OfflineReconstructionTest, MergesNeighboursOfOneSpeakerWithinTheGap) {
    const OfflineReconstruction stage(OfflineDiarizerConfig::defaultConfig());
    // The segments arrive in reverse order and still merge, so sorting comes first. The gap of
    // 0.05 s is within the allowed 0.1 s.
    EXPECT_EQ(described(stage.mergeSegments({segment("S1", 2.05f, 4.0f), segment("S1", 0.0f, 2.0f)}, 0.1)),
              (std::vector<std::string>{"S1 0.00-4.00"}));
    // The same gap does not merge here, because S2 lies between the two in start order and merging
    // looks at direct neighbours.
    EXPECT_EQ(described(stage.mergeSegments(
                  {segment("S1", 0.0f, 2.0f), segment("S2", 2.01f, 2.03f), segment("S1", 2.05f, 4.0f)}, 0.1)),
              (std::vector<std::string>{"S1 0.00-2.00", "S2 2.01-2.03", "S1 2.05-4.00"}));
    EXPECT_EQ(described(stage.mergeSegments({segment("S1", 0.0f, 2.0f), segment("S1", 2.2f, 4.0f)}, 0.1)),
              (std::vector<std::string>{"S1 0.00-2.00", "S1 2.20-4.00"}));
    // Overlaps always merge, keeping the later end.
    EXPECT_EQ(described(stage.mergeSegments({segment("S1", 0.0f, 5.0f), segment("S1", 1.0f, 3.0f)}, 0.0)),
              (std::vector<std::string>{"S1 0.00-5.00"}));

    // Quality is weighted by duration: (0.2 * 1 + 0.6 * 3) / 4 = 0.5.
    const auto merged = stage.mergeSegments({segment("S1", 0.0f, 1.0f, 0.2f), segment("S1", 1.0f, 4.0f, 0.6f)}, 0.1);
    ASSERT_EQ(merged.size(), 1u);
    EXPECT_FLOAT_EQ(merged[0].qualityScore, 0.5f);
    // Two segments of zero length have no duration to weigh by, so the plain mean (0.2 + 0.6) / 2
    // is used, which avoids dividing by zero.
    const auto instant = stage.mergeSegments({segment("S1", 1.0f, 1.0f, 0.2f), segment("S1", 1.0f, 1.0f, 0.6f)}, 0.1);
    EXPECT_FLOAT_EQ(instant[0].qualityScore, 0.4f);
    EXPECT_TRUE(stage.mergeSegments({}, 0.1).empty());
}

TEST(OfflineReconstructionTest, SanitizeDropsShortSegmentsAndSortsByStartEndAndId) {
    const OfflineReconstruction stage(OfflineDiarizerConfig::defaultConfig());
    // The segments of 0.9 s and 0.5 s fall below the default minimum, while exactly 1.0 s stays.
    // The two that remain tie on start and end, and ids compare as text, so S10 comes before S2.
    EXPECT_EQ(described(stage.sanitize({segment("S1", 3.0f, 3.9f), segment("S2", 0.0f, 1.0f),
                                        segment("S10", 0.0f, 1.0f), segment("S3", 0.0f, 0.5f)})),
              (std::vector<std::string>{"S10 0.00-1.00", "S2 0.00-1.00"}));
}

TEST(OfflineReconstructionTest, ExclusiveSegmentsCutLaterSegmentsAtTheLastKeptEnd) {
    OfflineDiarizerConfig config = OfflineDiarizerConfig::defaultConfig();
    config.postProcessing.exclusiveSegments = true;
    const OfflineReconstruction stage(config);

    // Input order does not matter: S1 starts first and is kept whole. S2 loses its 3 to 5 s, and
    // its quality shrinks with the part that is left, 0.5 * 3 / 5 = 0.3.
    const auto cut = stage.sanitize({segment("S2", 3.0f, 8.0f, 0.5f), segment("S1", 0.0f, 5.0f, 0.8f)});
    EXPECT_EQ(described(cut), (std::vector<std::string>{"S1 0.00-5.00", "S2 5.00-8.00"}));
    EXPECT_FLOAT_EQ(cut[0].qualityScore, 0.8f);
    EXPECT_FLOAT_EQ(cut[1].qualityScore, 0.5f * 3.0f / 5.0f);

    // S2 ends before S1 does, so nothing of it is left after the cut.
    EXPECT_EQ(described(stage.sanitize({segment("S1", 0.0f, 5.0f), segment("S2", 1.0f, 4.0f)})),
              (std::vector<std::string>{"S1 0.00-5.00"}));
    // The cut leaves S2 just 0.5 s, which is under the minimum, so the length check must also
    // apply after cutting.
    EXPECT_EQ(described(stage.sanitize({segment("S1", 0.0f, 5.0f), segment("S2", 3.0f, 5.5f)})),
              (std::vector<std::string>{"S1 0.00-5.00"}));
}

TEST(OfflineReconstructionTest, SpeakerDatabaseIsTheMeanEmbeddingPerSpeaker) {
    const OfflineReconstruction stage(OfflineDiarizerConfig::defaultConfig());
    // Every segment counts the same, however long it is. For S1 the first component is (1 + 0 + 1)
    // / 3 = 2/3; weighting by the durations 1, 7 and 0.5 s would give about 0.18.
    const auto database = stage.buildSpeakerDatabase({
        TimedSpeakerSegment("S1", {1.0f, 0.0f}, 0.0f, 1.0f, 1.0f),
        TimedSpeakerSegment("S2", {5.0f, 5.0f}, 0.5f, 9.0f, 1.0f),
        TimedSpeakerSegment("S1", {0.0f, 1.0f}, 2.0f, 9.0f, 1.0f),
        TimedSpeakerSegment("S1", {1.0f, 1.0f}, 9.0f, 9.5f, 1.0f),
        // Another length than the speaker's first is left out.
        TimedSpeakerSegment("S2", {1.0f}, 9.0f, 9.5f, 1.0f),
    });
    ASSERT_EQ(database.size(), 2u);
    ASSERT_EQ(database.at("S1").size(), 2u);
    EXPECT_NEAR(database.at("S1")[0], 2.0f / 3.0f, 1e-6);
    EXPECT_NEAR(database.at("S1")[1], 2.0f / 3.0f, 1e-6);
    // The one-element embedding changes neither the sum nor the divisor, otherwise these values
    // would not stay at 5.
    EXPECT_EQ(database.at("S2"), (std::vector<float>{5.0f, 5.0f}));
    EXPECT_TRUE(stage.buildSpeakerDatabase({}).empty());
}

} // namespace
