/*
 * Runs the agglomerative clustering end to end through cluster(), cuts hand-written merge trees,
 * and feeds it bad thresholds and a failing linkage. The ahc() helper builds a fresh clusterer for
 * every call, and a test can swap the linkage for a lambda that records its input or reports an
 * error status. Trees are flat lists of doubles, four per merge: two node ids, the height and the
 * size. Expected labels are compact and numbered by first appearance, so they can be compared
 * exactly. Checks on log text come last because they skip the test where no private journal is
 * available.
 */
#include "Korvane/Diarizer/Offline/Clustering/AHCClustering.h"
#include "Korvane/tests/DiarizerLogCapture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <string>
#include <vector>

using korvane::AHCClustering;
using korvane::AppLogger;
using korvane::testing::contains;
using Labels = std::vector<std::int64_t>;
using Vectors = std::vector<std::vector<double>>;

namespace {

// A unit vector in the plane at `degrees`.
std::vector<double> direction(double degrees) {
    const double radians = degrees * M_PI / 180.0;
    return {std::cos(radians), std::sin(radians)};
}

AHCClustering ahc(AHCClustering::LinkageFunction linkage = {}) {
    return AHCClustering(AppLogger("OfflineAHC"), std::move(linkage));
}

TEST(AHCClusteringTest, CutsTheCentroidTreeAtTheThreshold) {
    struct Case {
        const char* name;
        Vectors features;
        double threshold;
        Labels expected;
    };
    // Embeddings are compared as unit vectors, so distances are chords: directions 0 and 20 lie 2
    // * sin(10 degrees) = 0.35 apart and merge at 0.6. The zero vector lies cos(5 degrees) = 0.996
    // from the centroid of directions 0 and 10, which is why 0.9 keeps it apart and 1.0 takes it
    // in.
    const std::vector<Case> cases = {
        {"no embeddings", {}, 0.6, {}},
        {"one embedding", {{0.3, 0.4}}, 0.6, {0}},
        {"two identical", {{1.0, 2.0}, {1.0, 2.0}}, 0.6, {0, 0}},
        // The first and third lie 0.35 apart; the second is about 1.3 from their centroid.
        {"first and third merge", {direction(0), direction(90), direction(20)}, 0.6, {0, 1, 0}},
        {"threshold 0 keeps distinct directions apart", {direction(0), direction(10), direction(20)}, 0.0, {0, 1, 2}},
        {"threshold 0 still joins one direction", {{1.0, 0.0}, {5.0, 0.0}, {0.0, 1.0}}, 0.0, {0, 0, 1}},
        {"a threshold of 2 joins everything", {direction(0), direction(180), direction(90)}, 2.0, {0, 0, 0}},
        {"an empty first vector gives zeros", {{}, {}, {}}, 0.6, {0, 0, 0}},
        // The zero vector stays at the origin, just under 1 from the centroid of the other two.
        {"a zero vector stays apart below its distance", {direction(0), direction(10), {0.0, 0.0}}, 0.9, {0, 0, 1}},
        {"a zero vector joins above it", {direction(0), direction(10), {0.0, 0.0}}, 1.0, {0, 0, 0}},
        {"labels follow first appearance",
         {direction(90), direction(0), direction(1), direction(91)},
         0.5,
         {0, 1, 1, 0}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(ahc().cluster(c.features, c.threshold), c.expected) << c.name;
    }
}

TEST(AHCClusteringTest, HandsTheLinkageUnitRowsAndAnExactlySizedTree) {
    std::uint64_t seenCount = 0, seenDimension = 0, seenOutCount = 0;
    std::vector<double> seenData;
    auto recording = [&](const double* data, std::uint64_t n, std::uint64_t dimension, double* out,
                         std::uint64_t outCount) -> std::uint32_t {
        seenCount = n;
        seenDimension = dimension;
        seenOutCount = outCount;
        // The rows are copied during the call, since the test reads them after cluster() has
        // returned and the buffer need not exist by then.
        seenData.assign(data, data + n * dimension);
        // One tree: 0 and 1 at 0.2, then 2 at 1.5.
        const double rows[] = {0, 1, 0.2, 2, 2, 3, 1.5, 3};
        // Three leaves need two merges of four doubles each, so these eight values fill the output
        // exactly.
        std::copy(std::begin(rows), std::end(rows), out);
        return 0;
    };
    // The labels come from the scripted tree, not from the geometry of the inputs: the merge at
    // 0.2 is within 0.6 and joins 0 and 1, the one at 1.5 is not and leaves 2 alone.
    EXPECT_EQ(ahc(recording).cluster({{3.0, 4.0}, {0.0, 0.0}, {0.0, -2.0}}, 0.6), (Labels{0, 0, 1}));
    EXPECT_EQ(seenCount, 3u);
    EXPECT_EQ(seenDimension, 2u);
    EXPECT_EQ(seenOutCount, 8u);
    // {3, 4} is divided by its length 5, {0, -2} by 2, and the zero vector stays zero instead of
    // turning into NaN.
    const std::vector<double> unitRows = {0.6, 0.8, 0.0, 0.0, 0.0, -1.0};
    ASSERT_EQ(seenData.size(), unitRows.size());
    for (std::size_t i = 0; i < unitRows.size(); ++i) EXPECT_NEAR(seenData[i], unitRows[i], 1e-15) << i;
}

TEST(AHCClusteringTest, DendrogramCutJoinsAtTheThresholdAndSplitsNotANumber) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    struct Case {
        const char* name;
        std::vector<double> rows;
        std::int64_t count;
        double threshold;
        Labels expected;
    };
    // Leaves are 0 to count - 1 and row k creates node count + k, so with three leaves the id 3 is
    // the result of the first row. In the out-of-range case leaf 2 appears in no row and must
    // still get a label of its own.
    const std::vector<Case> cases = {
        {"none", {}, 0, 0.6, {}},
        {"one leaf", {}, 1, 0.6, {0}},
        {"a merge at exactly the threshold joins", {0, 2, 0.6, 2, 1, 3, 0.9, 3}, 3, 0.6, {0, 1, 0}},
        {"a merge just above it does not", {0, 2, 0.6000001, 2, 1, 3, 0.9, 3}, 3, 0.6, {0, 1, 2}},
        {"a NaN height splits", {0, 1, nan, 2, 2, 3, nan, 3}, 3, 2.0, {0, 1, 2}},
        // Heights inside a joined subtree do not matter.
        {"the whole subtree below a low node", {0, 1, 1.9, 2, 2, 3, 0.5, 3}, 3, 0.6, {0, 0, 0}},
        {"a child id out of range is ignored", {0, 99, 0.1, 2, 1, 3, 0.9, 3}, 3, 0.6, {0, 1, 2}},
    };
    for (const Case& c : cases) {
        // The cut may number its clusters in any order; remapping by first appearance makes the
        // result comparable.
        EXPECT_EQ(
            AHCClustering::remapClusterIds(AHCClustering::assignmentsFromDendrogram(c.rows, c.count, c.threshold)),
            c.expected)
            << c.name;
    }
    EXPECT_EQ(AHCClustering::remapClusterIds({7, 3, 7, 9, 3}), (Labels{0, 1, 0, 2, 1}));
}

TEST(AHCClusteringTest, ClampsTheThresholdWithAWarning) {
    const Vectors distinct = {direction(0), direction(90), direction(180)};
    // 5.0 is clamped to 2, the largest distance between two unit vectors, so everything joins.
    // Both -1.0 and NaN act like 0 and keep the distinct directions apart.
    EXPECT_EQ(ahc().cluster(distinct, 5.0), (Labels{0, 0, 0}));
    EXPECT_EQ(ahc().cluster(distinct, -1.0), (Labels{0, 1, 2}));
    EXPECT_EQ(ahc().cluster(distinct, std::numeric_limits<double>::quiet_NaN()), (Labels{0, 1, 2}));
    EXPECT_EQ(ahc().clampDistanceThreshold(0.6), 0.6);

    const auto messages = korvane::testing::loggedMessages([&] {
        ahc().cluster(distinct, 5.0);
        ahc().cluster(distinct, std::numeric_limits<double>::quiet_NaN());
        // A threshold within the range must log nothing, which the exact list of two messages
        // below proves.
        ahc().cluster(distinct, 0.6);
    });
    if (!messages) GTEST_SKIP() << "no private journal here";
    EXPECT_EQ(*messages, (std::vector<std::string>{"Clustering threshold 5.0 outside [0, 2]; clamping",
                                                   "Clustering threshold is NaN; disabling AHC merging"}));
}

TEST(AHCClusteringTest, AFailedLinkageLeavesEveryEmbeddingAlone) {
    int calls = 0;
    auto failing = [&](const double*, std::uint64_t, std::uint64_t, double*, std::uint64_t) -> std::uint32_t {
        ++calls;
        return 5;
    };
    // Identical vectors at the largest threshold would all join, so four separate labels can only
    // come from the failure path.
    const Vectors same = {{1.0, 0.0}, {1.0, 0.0}, {1.0, 0.0}, {1.0, 0.0}};
    EXPECT_EQ(ahc(failing).cluster(same, 2.0), (Labels{0, 1, 2, 3}));
    // A failed linkage is not tried again.
    EXPECT_EQ(calls, 1);
    // One embedding never needs the linkage.
    EXPECT_EQ(ahc(failing).cluster({{1.0, 0.0}}, 0.6), (Labels{0}));
    EXPECT_EQ(calls, 1);

    const auto messages = korvane::testing::loggedMessages([&] { ahc(failing).cluster(same, 0.6); });
    if (!messages) GTEST_SKIP() << "no private journal here";
    EXPECT_TRUE(contains(*messages, "fastcluster failed with status 5"));
}

} // namespace
