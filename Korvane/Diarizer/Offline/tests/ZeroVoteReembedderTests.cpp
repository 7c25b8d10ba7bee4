/*
 * Covers the repair of frames that should hold one speaker but received no votes, first in its
 * parts and then as a whole. Run detection finds such stretches, an embedder callback supplies a
 * vector for the time span, and the vector is matched by cosine to the cluster centroids. The last
 * two tests run the whole path through OfflineReconstruction, which edits the per-frame clusters
 * in place and logs one line per run. A run whose embedding is missing or unusable must keep the
 * clusters it had.
 */
#include "Korvane/Diarizer/Offline/Utils/OfflineReconstruction.h"
#include "Korvane/Diarizer/Offline/Utils/ZeroVoteReembedder.h"
#include "Korvane/tests/DiarizerLogCapture.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <optional>
#include <string>
#include <vector>

using korvane::OfflineDiarizerConfig;
using korvane::OfflineReconstruction;
using korvane::ZeroVoteReembedder;
using FrameRun = ZeroVoteReembedder::Run;
using Vectors = std::vector<std::vector<double>>;
using Counts = std::vector<std::int64_t>;

namespace {

// Inside this namespace the name hides the C library function nan.
constexpr double nan = std::numeric_limits<double>::quiet_NaN();
constexpr double inf = std::numeric_limits<double>::infinity();

Vectors silentSums(std::size_t frames, std::size_t clusters = 2) {
    return Vectors(frames, std::vector<double>(clusters, 0.0));
}

// The length is in seconds; a test that passes none gets runs of at least 0.4 s.
OfflineReconstruction reconstruction(double minDurationSeconds = 0.4) {
    OfflineDiarizerConfig config = OfflineDiarizerConfig::defaultConfig();
    config.zeroVoteReembed = {true, minDurationSeconds};
    return OfflineReconstruction(config);
}

TEST(ZeroVoteReembedderTest, DetectsLongEnoughRunsOfUnvotedSingleSpeakerFrames) {
    struct Case {
        const char* name;
        Counts counts;
        Vectors sums;
        double frameDuration;
        double minimum;
        std::vector<FrameRun> expected;
    };
    Vectors split = silentSums(7);
    // Frame 1 has a vote, frame 3 has two speakers and frame 4 has a NaN sum. None of them
    // qualifies, which leaves [0, 1), [2, 3) and [5, 7).
    split[1] = {0.0, 0.4};
    split[4] = {nan, 0.0};
    Counts splitCounts = {1, 1, 1, 2, 1, 1, 1};
    // Runs are half-open frame ranges, and their length is the frame count times the frame
    // duration. In the first two cases [0, 3) lasts 0.3 s and [4, 6) lasts 0.2 s, so a minimum of
    // 0.2 keeps both and 0.25 drops the second. A frame duration of 0 or NaN yields no runs even
    // when the minimum is 0.
    const std::vector<Case> cases = {
        {"two runs", {1, 1, 1, 0, 1, 1}, silentSums(6), 0.1, 0.2, {{0, 3}, {4, 6}}},
        {"the short one dropped", {1, 1, 1, 0, 1, 1}, silentSums(6), 0.1, 0.25, {{0, 3}}},
        {"exactly the minimum is kept", {1, 1, 0, 1}, silentSums(4), 0.25, 0.5, {{0, 2}}},
        {"a vote, two speakers and NaN split runs", splitCounts, split, 0.1, 0.0, {{0, 1}, {2, 3}, {5, 7}}},
        {"empty rows qualify", {1, 1}, {{}, {}}, 0.1, 0.0, {{0, 2}}},
        {"frame duration 0", {1, 1}, silentSums(2), 0.0, 0.0, {}},
        {"frame duration NaN", {1, 1}, silentSums(2), nan, 0.0, {}},
        {"only the frames both lists cover", {1, 1, 1, 1}, silentSums(2), 0.1, 0.0, {{0, 2}}},
        {"no frames", {}, silentSums(3), 0.1, 0.0, {}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(ZeroVoteReembedder::detectRuns(c.counts, c.sums, c.frameDuration, c.minimum), c.expected) << c.name;
    }
}

TEST(ZeroVoteReembedderTest, MatchesAnEmbeddingToTheMostSimilarCentroid) {
    // Length does not matter: {2, 0} has cosine 1 with {1, 0}, while the diagonal gets 1 /
    // sqrt(2), about 0.707.
    const auto chosen = ZeroVoteReembedder::assignment({1.0, 0.0}, {{0.0, 1.0}, {2.0, 0.0}, {1.0, 1.0}});
    ASSERT_TRUE(chosen);
    EXPECT_EQ(chosen->cluster, 1);
    ASSERT_EQ(chosen->similarities.size(), 3u);
    EXPECT_EQ(chosen->similarities[0], 0.0);
    EXPECT_EQ(chosen->similarities[1], 1.0);
    EXPECT_NEAR(chosen->similarities[2], std::sqrt(0.5), 1e-15);

    const auto tie = ZeroVoteReembedder::assignment({1.0, 1.0}, {{1.0, 0.0}, {0.0, 1.0}});
    ASSERT_TRUE(tie);
    // Both centroids score the same, and the lower index wins.
    EXPECT_EQ(tie->cluster, 0);

    // One bad centroid is enough to refuse the match, even if the one before it is usable.
    const std::vector<std::pair<const char*, std::pair<std::vector<double>, Vectors>>> refused = {
        {"empty embedding", {{}, {{1.0}}}},
        {"NaN", {{1.0, nan}, {{1.0, 0.0}}}},
        {"infinity", {{inf, 0.0}, {{1.0, 0.0}}}},
        {"all zero", {{0.0, 0.0}, {{1.0, 0.0}}}},
        {"zero centroid", {{1.0, 0.0}, {{1.0, 0.0}, {0.0, 0.0}}}},
        {"no centroids", {{1.0, 0.0}, {}}},
        {"centroid of another length", {{1.0, 0.0}, {{1.0, 0.0}, {1.0, 0.0, 0.0}}}},
    };
    for (const auto& [name, input] : refused) {
        EXPECT_FALSE(ZeroVoteReembedder::assignment(input.first, input.second)) << name;
    }
}

TEST(ZeroVoteReembedderTest, RepairGivesEachRunToTheNearestCentroidAndLogsIt) {
    const Vectors centroids = {{0.0, 1.0}, {2.0, 0.0}, {1.0, 1.0}};
    // The two-speaker frame 3 splits the eight frames into [0, 3) and [4, 8), lasting 0.3 s and
    // 0.4 s, both above the 0.2 s minimum.
    const Counts counts = {1, 1, 1, 2, 1, 1, 1, 1};
    const Vectors sums = silentSums(8, 3);
    const std::vector<std::vector<std::int64_t>> tieBreak = {{0}, {0}, {0}, {0, 1}, {0}, {0}, {0}, {0}};
    std::vector<std::pair<double, double>> spans;
    auto embedder = [&](double start, double end) -> std::optional<std::vector<float>> {
        spans.emplace_back(start, end);
        // Succeeds for the run that starts at 0 and fails for the one that starts at 0.4, so one
        // call covers both outcomes.
        if (start < 0.2) return std::vector<float>{1.0f, 0.0f};
        return std::nullopt;
    };

    auto perFrame = tieBreak;
    reconstruction(0.2).applyZeroVoteReembed(perFrame, counts, sums, 0.1, centroids, embedder);
    // The first run moves to cluster 1, the closest centroid. Frame 3 is outside both runs and the
    // second run has no embedding, so they keep their tie-break clusters.
    EXPECT_EQ(perFrame, (std::vector<std::vector<std::int64_t>>{{1}, {1}, {1}, {0, 1}, {0}, {0}, {0}, {0}}));
    ASSERT_EQ(spans.size(), 2u);
    EXPECT_DOUBLE_EQ(spans[0].first, 0.0);
    // The span ends where the first frame after the run begins: 3 * 0.1 here and 8 * 0.1 for the
    // second run.
    EXPECT_DOUBLE_EQ(spans[0].second, 0.30000000000000004);
    EXPECT_DOUBLE_EQ(spans[1].first, 0.4);
    EXPECT_DOUBLE_EQ(spans[1].second, 0.8);

    const auto messages = korvane::testing::loggedMessages([&] {
        // The call edits its argument, so the logged run starts from a fresh copy.
        auto frames = tieBreak;
        reconstruction(0.2).applyZeroVoteReembed(frames, counts, sums, 0.1, centroids, embedder);
    });
    if (!messages) GTEST_SKIP() << "no private journal here";
    // Speakers are numbered from 1 in the log, so cluster 1 appears as S2.
    EXPECT_EQ(*messages, (std::vector<std::string>{
                             "Zero-vote re-embed [0.00s\u20130.30s]: assigned S2 (cosines [0.000, 1.000, 0.707])",
                             "Zero-vote re-embed [0.40s\u20130.80s]: embedding failed; keeping tie-break assignment"}));
}

TEST(ZeroVoteReembedderTest, AnUnusableEmbeddingKeepsTheTieBreakAndTimesUseTwoDecimals) {
    const Vectors centroids = {{1.0, 0.0}, {0.0, 1.0}};
    Counts counts(160, 0);
    // 50 frames of 0.016 s last 0.8 s, which passes the 0.4 s minimum; the run spans 100 * 0.016 =
    // 1.6 s to 150 * 0.016 = 2.4 s.
    for (std::size_t i = 100; i < 150; ++i) counts[i] = 1;
    const Vectors sums = silentSums(160);
    std::vector<std::vector<std::int64_t>> perFrame(160);
    for (std::size_t i = 100; i < 150; ++i) perFrame[i] = {0};
    const auto before = perFrame;

    // All zero, of another length than the centroids, and empty: a returned vector can fail just
    // as a missing one does.
    const std::vector<std::vector<float>> unusable = {{0.0f, 0.0f}, {1.0f, 0.0f, 0.0f}, {}};
    for (const auto& embedding : unusable) {
        reconstruction().applyZeroVoteReembed(perFrame, counts, sums, 0.016, centroids,
                                              [&](double, double) { return embedding; });
        EXPECT_EQ(perFrame, before);
    }

    const auto messages = korvane::testing::loggedMessages([&] {
        auto frames = before;
        reconstruction().applyZeroVoteReembed(frames, counts, sums, 0.016, centroids, [](double, double) {
            return std::vector<float>{0.0f, 0.0f};
        });
        // The first call left the frames alone, so the same run is found again. {0.2, 0.9} has
        // length 0.922, which gives cosines of 0.217 and 0.976.
        reconstruction().applyZeroVoteReembed(frames, counts, sums, 0.016, centroids, [](double, double) {
            return std::vector<float>{0.2f, 0.9f};
        });
    });
    if (!messages) GTEST_SKIP() << "no private journal here";
    EXPECT_EQ(*messages, (std::vector<std::string>{
                             "Zero-vote re-embed [1.60s\u20132.40s]: embedding failed; keeping tie-break assignment",
                             "Zero-vote re-embed [1.60s\u20132.40s]: assigned S2 (cosines [0.217, 0.976])"}));
}

} // namespace
