/*
 * Exercises k-means together with its random generator and single steps, then the resolution of
 * speaker count limits and the assignment of scores to clusters under the rule that speakers of
 * one window get different clusters. The k-means tests rely on the seed alone deciding every draw,
 * so repeated runs and separately computed starting centroids can be compared exactly. Where the
 * draw decides which cluster gets which number, only the grouping is checked. Checks on log text
 * come last in their tests, as they skip where no private journal is available.
 */
#include "Korvane/Diarizer/Offline/Clustering/ConstrainedClusterAssignment.h"
#include "Korvane/Diarizer/Offline/Clustering/KMeansClustering.h"
#include "Korvane/Diarizer/Offline/Clustering/SpeakerCountConstraints.h"
#include "Korvane/tests/DiarizerLogCapture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <optional>
#include <string>
#include <vector>

using korvane::ConstrainedClusterAssignment;
using korvane::KMeansClustering;
using korvane::SpeakerCountConstraints;
using Labels = std::vector<std::int64_t>;
using Vectors = std::vector<std::vector<double>>;

namespace {

// Points on the unit circle whose angles crowd towards 0 (the cube of an
// even spacing): Lloyd's iteration only creeps towards its optimum on them.
Vectors crowdedArc(int count) {
    // With 40 points, point 20 lies at 0.5 cubed * 1.5 = 0.19 radians and point 39 at 1.39, so
    // half the points share the first eighth of the arc.
    Vectors points;
    for (int i = 0; i < count; ++i) {
        const double fraction = static_cast<double>(i) / count;
        const double angle = fraction * fraction * fraction * 1.5;
        points.push_back({std::cos(angle), std::sin(angle)});
    }
    return points;
}

std::size_t countStartingWith(const std::vector<std::string>& messages, const std::string& prefix) {
    return static_cast<std::size_t>(std::count_if(
        messages.begin(), messages.end(), [&](const std::string& message) { return message.rfind(prefix, 0) == 0; }));
}

TEST(KMeansClusteringTest, TheGeneratorIsTheSixtyFourBitLcgAndDrawsWithoutBias) {
    KMeansClustering::SeededRNG rng{0};
    // The state is advanced before it is returned: from seed 0 the multiplication gives 0 and only
    // the increment remains. The second value relies on unsigned arithmetic wrapping at 64 bits.
    EXPECT_EQ(rng.next(), 1442695040888963407ULL);
    EXPECT_EQ(rng.next(), 1442695040888963407ULL * 6364136223846793005ULL + 1442695040888963407ULL);

    // The draw is the high half of the 128-bit product.
    KMeansClustering::SeededRNG first{0};
    // Taking the high half scales the draw to the range: 1442695040888963407 is about 0.078 of 2
    // to the 64th, times 10 is 0.78, so the result is 0.
    EXPECT_EQ(first.uniform(10),
              static_cast<std::uint64_t>((static_cast<unsigned __int128>(1442695040888963407ULL) * 10) >> 64));
    KMeansClustering::SeededRNG draws{42};
    for (int i = 0; i < 200; ++i) {
        EXPECT_EQ(draws.uniform(1), 0u);
        EXPECT_LT(draws.uniform(3), 3u);
    }

    // Shuffling keeps every index exactly once.
    KMeansClustering::SeededRNG shuffler{7};
    Labels indices = {0, 1, 2, 3, 4, 5, 6, 7};
    shuffler.shuffle(indices);
    Labels sorted = indices;
    std::sort(sorted.begin(), sorted.end());
    EXPECT_EQ(sorted, (Labels{0, 1, 2, 3, 4, 5, 6, 7}));
}

TEST(KMeansClusteringTest, IsDeterministicForASeedAndAnAbsentSeedIsZero) {
    const Vectors points = crowdedArc(40);
    const auto absent = KMeansClustering::clusterWithCentroids(points, 3, 100);
    EXPECT_EQ(KMeansClustering::clusterWithCentroids(points, 3, 100, 0), absent);
    EXPECT_EQ(KMeansClustering::clusterWithCentroids(points, 3, 100, 5),
              KMeansClustering::clusterWithCentroids(points, 3, 100, 5));
    EXPECT_EQ(absent.centroids.size(), 3u);
    for (std::int64_t label : absent.clusters) {
        EXPECT_GE(label, 0);
        EXPECT_LT(label, 3);
    }
}

TEST(KMeansClusteringTest, SeparatesTwoClearGroupsWhateverTheirLengths) {
    const Vectors points = {{10.0, 0.1}, {0.1, 3.0}, {1.0, 0.0}, {0.0, 0.2}, {5.0, -0.1}};
    // Only the direction may count. By raw distance {1.0, 0.0} is about 1 from {0.0, 0.2} but 9
    // from {10.0, 0.1}, which would split the first group.
    const auto result = KMeansClustering::clusterWithCentroids(points, 2, 100, 3);
    ASSERT_EQ(result.clusters.size(), 5u);
    // Which group becomes cluster 0 depends on the seeded draw, so labels are compared with each
    // other and not with fixed numbers.
    EXPECT_EQ(result.clusters[0], result.clusters[2]);
    EXPECT_EQ(result.clusters[0], result.clusters[4]);
    EXPECT_EQ(result.clusters[1], result.clusters[3]);
    EXPECT_NE(result.clusters[0], result.clusters[1]);
    // Centroids are means of unit vectors, not normalised again.
    const auto& x = result.centroids[result.clusters[0]];
    EXPECT_LT(x[0] * x[0] + x[1] * x[1], 1.0);
}

TEST(KMeansClusteringTest, EdgeCasesOfCountsAndIterations) {
    // One direction repeated: the first assignment is all zeros and ends the run.
    const Vectors repeated(5, std::vector<double>{3.0, 4.0});
    // Both starting centroids are the same unit vector, so every point ties and takes the lower
    // index, and cluster 1 stays without members.
    const auto same = KMeansClustering::clusterWithCentroids(repeated, 2, 100);
    EXPECT_EQ(same.clusters, Labels(5, 0));
    EXPECT_EQ(same.centroids, (Vectors{{0.6, 0.8}, {0.6, 0.8}}));

    // More clusters than embeddings: each its own, unnormalised.
    const Vectors three = {{3.0, 4.0}, {0.0, 2.0}, {-1.0, 0.0}};
    // This path returns the input vectors themselves as centroids: {3.0, 4.0} keeps its length of
    // 5.
    const auto own = KMeansClustering::clusterWithCentroids(three, 5, 100);
    EXPECT_EQ(own.clusters, (Labels{0, 1, 2}));
    EXPECT_EQ(own.centroids, three);

    // No iterations: zeros and the initial centroids.
    const Vectors points = crowdedArc(12);
    KMeansClustering::SeededRNG rng{0};
    // Repeats what the run does first. Seed 0 equals the absent seed, and the centroids must be
    // drawn from the normalised points in the same order, or the exact comparison below fails.
    const auto initial = KMeansClustering::initializeCentroids(KMeansClustering::normalizeEmbeddings(points), 3, rng);
    const auto none = KMeansClustering::clusterWithCentroids(points, 3, 0);
    EXPECT_EQ(none.clusters, Labels(12, 0));
    EXPECT_EQ(none.centroids, initial);

    // No input gives an empty result, vectors without components all get label 0, and a request
    // for zero clusters gives labels of 0 with no centroids.
    EXPECT_EQ(KMeansClustering::clusterWithCentroids({}, 2, 100), KMeansClustering::Result{});
    EXPECT_EQ(KMeansClustering::clusterWithCentroids({{}, {}}, 2, 100).clusters, (Labels{0, 0}));
    EXPECT_EQ(KMeansClustering::clusterWithCentroids(three, 0, 100), (KMeansClustering::Result{Labels{0, 0, 0}, {}}));
}

TEST(KMeansClusteringTest, StepsAssignToTheFirstNearestAndRefillEmptyClusters) {
    // {0.5, 0.5} is equally far from the first two centroids and takes the lower index. The third
    // centroid has another length and must be passed over; judged by its one component it would
    // look nearer, at 0.25 against 0.5 squared.
    EXPECT_EQ(
        KMeansClustering::assignToCentroids({{1.0, 0.0}, {0.0, 1.0}, {0.5, 0.5}}, {{1.0, 0.0}, {0.0, 1.0}, {1.0}}),
        (Labels{0, 1, 0}));
    KMeansClustering::SeededRNG rng{1};
    const Vectors points = {{1.0, 0.0}, {0.0, 1.0}};
    // Both points belong to cluster 0, whose mean is {0.5, 0.5}. Cluster 1 is empty and gets one
    // of the points through the generator, so either is accepted.
    const auto centroids = KMeansClustering::updateCentroids(points, {0, 0}, 2, 2, rng);
    EXPECT_EQ(centroids[0], (std::vector<double>{0.5, 0.5}));
    EXPECT_TRUE(centroids[1] == points[0] || centroids[1] == points[1]);
}

TEST(KMeansClusteringTest, ARunThatHasNotConvergedWarnsFromIterationEightyTwo) {
    const Vectors points = crowdedArc(500);
    const auto messages =
        korvane::testing::loggedMessages([&] { KMeansClustering::clusterWithCentroids(points, 16, 100); });
    if (!messages) GTEST_SKIP() << "no private journal here";
    // One warning for each iteration from 82 to 100 makes 100 - 82 + 1 = 19, which also shows that
    // the run used up all its iterations.
    EXPECT_EQ(countStartingWith(*messages, "K-Means slow convergence at iteration "), 19u);
    EXPECT_NE(std::find(messages->begin(), messages->end(), "K-Means slow convergence at iteration 82"),
              messages->end());
    EXPECT_NE(std::find(messages->begin(), messages->end(), "K-Means slow convergence at iteration 100"),
              messages->end());
}

TEST(SpeakerCountConstraintsTest, ResolvesCountsAgainstTheEmbeddings) {
    using std::nullopt;
    struct Case {
        const char* name;
        std::int64_t embeddings;
        std::optional<std::int64_t> exact, minimum, maximum;
        SpeakerCountConstraints expected;
    };
    // The expected values are the exact count, minimum and maximum. Missing bounds become 1 and
    // the number of embeddings. Equal bounds become an exact count: 6 and 4 turn into 4 and 4, and
    // -3 and -1 are both raised to 1.
    const std::vector<Case> cases = {
        {"exact wins over bounds", 10, 3, 8, 9, {3, 3, 3}},
        {"exact above the embeddings", 10, 20, nullopt, nullopt, {10, 10, 10}},
        {"bounds the wrong way round", 10, nullopt, 6, 4, {4, 4, 4}},
        {"only a minimum", 10, nullopt, 2, nullopt, {nullopt, 2, 10}},
        {"only a maximum", 10, nullopt, nullopt, 4, {nullopt, 1, 4}},
        {"nothing set", 10, nullopt, nullopt, nullopt, {nullopt, 1, 10}},
        {"no embeddings, exact", 0, 3, nullopt, nullopt, {1, 1, 1}},
        {"no embeddings, bounds", 0, nullopt, 2, 5, {1, 1, 1}},
        {"negative counts", 10, nullopt, -3, -1, {1, 1, 1}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(SpeakerCountConstraints::resolve(c.embeddings, c.exact, c.minimum, c.maximum), c.expected) << c.name;
    }

    const auto messages =
        korvane::testing::loggedMessages([] { SpeakerCountConstraints::resolve(10, std::nullopt, 6, 4); });
    if (!messages) GTEST_SKIP() << "no private journal here";
    EXPECT_EQ(*messages, (std::vector<std::string>{"minSpeakers (6) > maxSpeakers (4); clamping minSpeakers to 4",
                                                   "Resolved constraints: numSpeakers=4, min=4, max=4"}));
}

TEST(ConstrainedClusterAssignmentTest, GivesTheSpeakersOfOneWindowDistinctClusters) {
    // Window 0: three speakers over two clusters; the third has the weakest
    // claim once the other two take their best columns. Window 1 reuses
    // cluster 0.
    const Vectors scores = {{0.9, 0.1}, {0.8, 0.7}, {0.85, 0.2}, {0.95, 0.0}};
    // The best total for window 0 is 0.9 + 0.7 = 1.6, against 0.85 + 0.7 = 1.55 with the third
    // speaker in cluster 0. The speaker left over gets -2.
    EXPECT_EQ(ConstrainedClusterAssignment::assign(scores, {0, 0, 0, 1}), (Labels{0, 1, -2, 0}));
    // Taken alone, each speaker of one window would prefer cluster 0.
    EXPECT_EQ(ConstrainedClusterAssignment::assign({{0.9, 0.1}, {0.8, 0.7}}, {4, 4}), (Labels{0, 1}));
    // The same scores in two different windows do not compete, so both speakers take cluster 0.
    EXPECT_EQ(ConstrainedClusterAssignment::assign({{0.9, 0.1}, {0.8, 0.7}}, {4, 5}), (Labels{0, 0}));
    EXPECT_EQ(ConstrainedClusterAssignment::assign({}, {}), Labels{});
}

} // namespace
