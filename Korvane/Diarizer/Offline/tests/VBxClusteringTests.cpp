/*
 * Drives the clustering through three entry points: refine on raw feature rows, the static runVBx
 * with explicit sizes, and the static applyConstraints on hand-built outputs. The refinement tests
 * feed small vectors whose grouping is plain and check soft assignments, weights, hard labels and
 * recorded bounds. The constraint tests skip refinement and start from a made-up output, so the
 * cluster count can be chosen freely. Where log text is checked it comes last, because a missing
 * journal skips the rest of the test once the value checks have run.
 */
#include "Korvane/ASR/ASRError.h"
#include "Korvane/Diarizer/Offline/Clustering/VBxClustering.h"
#include "Korvane/tests/DiarizerLogCapture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

using korvane::AppLogger;
using korvane::OfflineDiarizerConfig;
using korvane::SpeakerCountConstraints;
using korvane::VBxClustering;
using korvane::VBxOutput;
using korvane::testing::contains;
using Labels = std::vector<std::int64_t>;
using Vectors = std::vector<std::vector<double>>;

namespace {

VBxClustering vbx(std::vector<double> psi, OfflineDiarizerConfig config = OfflineDiarizerConfig::defaultConfig()) {
    return VBxClustering(std::move(config), std::move(psi), AppLogger("OfflineVBx"));
}

// Two speakers far apart in a four-dimensional PLDA space.
Vectors twoSpeakers() {
    // Rows 0 and 1 lie along the first axis and rows 2 and 3 along the second, so {0, 0, 1, 1} is
    // the natural split.
    return {{20.0, 0.5, 0.0, 0.3}, {19.4, -0.3, 0.4, 0.0}, {0.2, 20.3, -0.6, 0.0}, {-0.4, 19.8, 0.0, 0.5}};
}

// A VBx output whose gamma rows peak in the given clusters, with weights pi.
VBxOutput peaking(const Labels& winners, std::int64_t clusters, std::vector<double> pi) {
    VBxOutput output;
    for (std::int64_t winner : winners) {
        // The losers share the 0.1 that the winner leaves: with 3 clusters they get 0.05 apiece
        // and the row sums to 1. That sum needs at least 2 clusters, and a winner must be below
        // the cluster count because the index is not checked.
        std::vector<double> row(static_cast<std::size_t>(clusters), 0.1 / static_cast<double>(clusters - 1));
        row[static_cast<std::size_t>(winner)] = 0.9;
        output.gamma.push_back(row);
    }
    output.pi = std::move(pi);
    output.hardClusters = {winners};
    output.numClusters = clusters;
    output.elbos = {-10.0, -9.5};
    return output;
}

TEST(VBxClusteringTest, EmptyInputGivesAnEmptyOutput) {
    EXPECT_EQ(vbx({1.0}).refine({}, {}), VBxOutput{});
    // Rows without columns count as empty just as no rows do, even though two labels come with
    // them.
    EXPECT_EQ(vbx({1.0}).refine({{}, {}}, {0, 0}), VBxOutput{});

    const auto messages = korvane::testing::loggedMessages([] { vbx({1.0}).refine({{}, {}}, {0, 0}); });
    if (!messages) GTEST_SKIP() << "no private journal here";
    EXPECT_EQ(*messages, (std::vector<std::string>{"VBx received empty feature vectors"}));
}

TEST(VBxClusteringTest, KeepsTwoSeparatedSpeakersApart) {
    const VBxOutput output = vbx({2.0, 2.0, 2.0, 2.0}).refine(twoSpeakers(), {0, 0, 1, 1});
    EXPECT_EQ(output.numClusters, 2);
    EXPECT_EQ(output.hardClusters, (std::vector<Labels>{{0, 0, 1, 1}}));
    EXPECT_FALSE(output.elbos.empty());
    EXPECT_LE(output.elbos.size(), 20u);
    // The size is asserted, not just expected, because the rows are indexed below and a wrong size
    // must stop the test first.
    ASSERT_EQ(output.gamma.size(), 4u);
    for (const auto& row : output.gamma) {
        ASSERT_EQ(row.size(), 2u);
        EXPECT_NEAR(row[0] + row[1], 1.0, 1e-12);
    }
    ASSERT_EQ(output.pi.size(), 2u);
    // Two of the four frames belong to each speaker, so the weight settles near 2 / 4.
    EXPECT_NEAR(output.pi[0], 0.5, 0.01);
    EXPECT_NEAR(output.pi[0] + output.pi[1], 1.0, 1e-12);
    // Refinement alone leaves these two untouched; applyConstraints fills them in when it
    // re-clusters.
    EXPECT_TRUE(output.centroids.empty());
    EXPECT_FALSE(output.wasAdjusted);
    // Converged: the last two bounds lie within the tolerance, unless the limit stopped it.
    if (output.elbos.size() < 20u) {
        EXPECT_LT(std::abs(output.elbos.back() - output.elbos[output.elbos.size() - 2]), 0.0001);
    }
}

TEST(VBxClusteringTest, OneWarmStartClusterGivesCertainResponsibilities) {
    // A single distinct label is renumbered from 3 to 0, and an empty warm start is treated as one
    // cluster as well. With one cluster a frame has nowhere else to go, so the values are compared
    // exactly.
    for (const Labels& labels : {Labels{3, 3, 3, 3}, Labels{}}) {
        const VBxOutput output = vbx({2.0, 2.0, 2.0, 2.0}).refine(twoSpeakers(), labels);
        EXPECT_EQ(output.numClusters, 1);
        EXPECT_EQ(output.pi, (std::vector<double>{1.0}));
        EXPECT_EQ(output.gamma, Vectors(4, std::vector<double>{1.0}));
        EXPECT_EQ(output.hardClusters, (std::vector<Labels>{{0, 0, 0, 0}}));
    }
}

TEST(VBxClusteringTest, APsiOfTheWrongLengthFallsBackToUnitVariances) {
    Vectors features;
    for (int t = 0; t < 6; ++t) {
        std::vector<double> row(128, 0.0);
        // Frames 0 to 2 hold 4.0 to 4.2 in column 0 and frames 3 to 5 hold 4.3 to 4.5 in column 1.
        // The 0.3 lands in columns 5 to 10, a different one per frame.
        row[t < 3 ? 0 : 1] = 4.0 + 0.1 * t;
        row[5 + t] = 0.3;
        features.push_back(row);
    }
    const Labels warmStart = {0, 0, 0, 1, 1, 1};
    // 100 variances cannot match 128 columns, so the whole vector is dropped and the result must
    // equal a run with 128 ones.
    const VBxOutput shortPsi = vbx(std::vector<double>(100, 7.0)).refine(features, warmStart);
    EXPECT_EQ(shortPsi, vbx(std::vector<double>(128, 1.0)).refine(features, warmStart));
    // Proves that psi affects the output at all; without this the equality above could hold for
    // the wrong reason.
    EXPECT_NE(shortPsi, vbx(std::vector<double>(128, 7.0)).refine(features, warmStart));

    const auto messages =
        korvane::testing::loggedMessages([&] { vbx(std::vector<double>(100, 7.0)).refine(features, warmStart); });
    if (!messages) GTEST_SKIP() << "no private journal here";
    EXPECT_TRUE(
        contains(*messages, "PLDA psi dimension (100) mismatches rho dimension (128); falling back to identity"));
    EXPECT_TRUE(contains(*messages, "VBx warm start clusters: 2 histogram: [0: 3, 1: 3]"));
}

TEST(VBxClusteringTest, IterationLimitsOfOneAndZero) {
    OfflineDiarizerConfig once = OfflineDiarizerConfig::defaultConfig();
    once.vbx.maxIterations = 1;
    once.vbx.convergenceTolerance = 1e9;
    // One iteration records one bound, however wide the tolerance is.
    EXPECT_EQ(vbx({2.0, 2.0, 2.0, 2.0}, once).refine(twoSpeakers(), {0, 0, 1, 2}).elbos.size(), 1u);

    // No iterations: the softmax-smoothed warm start and uniform weights.
    OfflineDiarizerConfig never = OfflineDiarizerConfig::defaultConfig();
    never.vbx.maxIterations = 0;
    const VBxOutput output = vbx({2.0, 2.0, 2.0, 2.0}, never).refine(twoSpeakers(), {0, 0, 1, 2});
    // The smoothing scales a one-hot row by 7 before the softmax. With 3 clusters the denominator
    // is e^7 + 1 + 1, about 1098.6, which gives roughly 0.9982 for the warm-start cluster and
    // 0.0009 for the other two.
    const double e7 = std::exp(7.0);
    const double sure = e7 / (e7 + 2.0);
    const double other = 1.0 / (e7 + 2.0);
    EXPECT_TRUE(output.elbos.empty());
    EXPECT_EQ(output.pi, (std::vector<double>{1.0 / 3.0, 1.0 / 3.0, 1.0 / 3.0}));
    const Vectors expected = {{sure, other, other}, {sure, other, other}, {other, sure, other}, {other, other, sure}};
    ASSERT_EQ(output.gamma.size(), expected.size());
    for (std::size_t t = 0; t < expected.size(); ++t) {
        for (std::size_t k = 0; k < 3; ++k) EXPECT_NEAR(output.gamma[t][k], expected[t][k], 1e-15);
    }
    // Smoothing keeps the largest entry where the warm start put it, so the hard labels come back
    // unchanged.
    EXPECT_EQ(output.hardClusters, (std::vector<Labels>{{0, 0, 1, 2}}));
}

TEST(VBxClusteringTest, RunVBxRefusesCountsBeyondTheBlasRange) {
    const std::vector<double> none;
    try {
        // 2147483648 is one more than a signed 32-bit integer can hold. The data vectors are
        // empty, so the count has to be refused before anything is read from them.
        VBxClustering::runVBx(none, 2147483648LL, 4, none, none, 2, 20, 1e-4, 0.07, 0.8, 7.0);
        FAIL() << "no error";
    } catch (const korvane::ASRError& error) {
        EXPECT_STREQ(error.what(),
                     korvane::ASRError::processingFailed("VBx frame count exceeds supported range").what());
    }
    // One below the signed 32-bit minimum. The frame count is 0 here and in the next call, so the
    // range check must also come before any early return for empty input.
    EXPECT_THROW(VBxClustering::runVBx(none, 0, 4, none, none, -2147483649LL, 20, 1e-4, 0.07, 0.8, 7.0),
                 korvane::ASRError);
    EXPECT_THROW(VBxClustering::runVBx(none, 0, 1LL << 40, none, none, 1, 20, 1e-4, 0.07, 0.8, 7.0), korvane::ASRError);
}

TEST(VBxClusteringTest, ConstraintsReclusterOnlyOutsideTheBounds) {
    // Rows 0 and 1 point nearly the same way, as do rows 2 and 3; row 4 stands alone and row 5
    // lies midway between the two pairs.
    const Vectors embeddings = {{1.0, 0.0, 0.0},  {0.98, 0.1, 0.0}, {0.0, 1.0, 0.0},
                                {0.1, 0.97, 0.0}, {0.0, 0.0, 1.0},  {0.7, 0.7, 0.0}};
    const VBxOutput three = peaking({0, 0, 1, 1, 2, 2}, 3, {0.4, 0.3, 0.3});

    // With no constraints, or with 3 inside [1, 5], the output comes back equal in all fields.
    EXPECT_EQ(VBxClustering::applyConstraints(three, embeddings, std::nullopt), three);
    EXPECT_EQ(VBxClustering::applyConstraints(three, embeddings, SpeakerCountConstraints{std::nullopt, 1, 5}), three);

    const VBxOutput two = VBxClustering::applyConstraints(three, embeddings, SpeakerCountConstraints{2, 2, 2});
    EXPECT_TRUE(two.wasAdjusted);
    EXPECT_EQ(two.originalClusterCount, 3);
    EXPECT_EQ(two.numClusters, 2);
    EXPECT_EQ(two.centroids.size(), 2u);
    ASSERT_EQ(two.hardClusters.size(), 1u);
    ASSERT_EQ(two.hardClusters[0].size(), 6u);
    // Only the range of the labels is fixed, since which group is numbered 0 does not matter here.
    for (std::int64_t label : two.hardClusters[0]) EXPECT_TRUE(label == 0 || label == 1);
    // The closest pairs stay together.
    EXPECT_EQ(two.hardClusters[0][0], two.hardClusters[0][1]);
    EXPECT_EQ(two.hardClusters[0][2], two.hardClusters[0][3]);
    // Re-clustering replaces the hard labels but not the soft results, so gamma still has 3
    // columns while numClusters is 2. Code that reads both must not assume that they agree.
    EXPECT_EQ(two.gamma, three.gamma);
    EXPECT_EQ(two.pi, three.pi);
    EXPECT_EQ(two.elbos, three.elbos);

    const auto messages = korvane::testing::loggedMessages([&] {
        VBxClustering::applyConstraints(three, embeddings, SpeakerCountConstraints{2, 2, 2});
    });
    if (!messages) GTEST_SKIP() << "no private journal here";
    EXPECT_TRUE(contains(*messages, "Speaker count 3 outside bounds [2, 2]; re-clustering to 2"));
}

TEST(VBxClusteringTest, TheActiveCountDecidesWhenTheAssignedCountLiesInside) {
    const Vectors embeddings = {{1.0, 0.0}, {0.0, 1.0}, {0.9, 0.1}, {0.1, 0.9}};
    // Two clusters win rows, but three weights are active.
    const VBxOutput output = peaking({0, 1, 0, 1}, 3, {0.5, 0.3, 0.2});
    // The assigned count of 2 fits [2, 2], but the 3 active weights do not, so 3 is recorded as
    // the original count and the rows are clustered again.
    const VBxOutput adjusted = VBxClustering::applyConstraints(output, embeddings, SpeakerCountConstraints{2, 2, 2});
    EXPECT_TRUE(adjusted.wasAdjusted);
    EXPECT_EQ(adjusted.originalClusterCount, 3);
    EXPECT_EQ(adjusted.numClusters, 2);
    // Below the lower bound the assigned count is used as it is.
    const VBxOutput one = peaking({0, 0, 0, 0}, 2, {0.5, 0.5});
    const VBxOutput raised =
        VBxClustering::applyConstraints(one, embeddings, SpeakerCountConstraints{std::nullopt, 2, 4});
    EXPECT_EQ(raised.originalClusterCount, 1);
    EXPECT_EQ(raised.numClusters, 2);
}

TEST(VBxClusteringTest, ATargetOfEveryEmbeddingMakesEachItsOwnCluster) {
    const Vectors embeddings = {{3.0, 4.0}, {0.0, 2.0}, {-1.0, 0.0}};
    const VBxOutput one = peaking({0, 0, 0}, 2, {0.99, 0.01});
    const VBxOutput own = VBxClustering::applyConstraints(one, embeddings, SpeakerCountConstraints{3, 3, 3});
    EXPECT_EQ(own.hardClusters, (std::vector<Labels>{{0, 1, 2}}));
    // The centroids equal the raw rows, not normalised ones: {3, 4} keeps its length of 5.
    EXPECT_EQ(own.centroids, embeddings);
    EXPECT_EQ(own.numClusters, 3);
    EXPECT_TRUE(own.wasAdjusted);
}

} // namespace
