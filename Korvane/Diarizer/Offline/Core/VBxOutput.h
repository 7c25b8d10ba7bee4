#pragma once

#include <cstdint>
#include <optional>
#include <vector>

namespace korvane {

// The outcome of VBx clustering over n embeddings and K clusters, possibly
// adjusted afterwards to the speaker-count bounds.
struct VBxOutput {
    // Weight above which a cluster counts as active.
    static constexpr double activeClusterEpsilon = 1e-7;

    // n rows of K responsibilities.
    std::vector<std::vector<double>> gamma;
    // K cluster weights.
    std::vector<double> pi;
    // One list with the cluster of each embedding.
    std::vector<std::vector<std::int64_t>> hardClusters;
    // Filled only when the speaker-count bounds forced a re-clustering.
    std::vector<std::vector<double>> centroids;
    std::int64_t numClusters = 0;
    // The evidence lower bound after each iteration.
    std::vector<double> elbos;
    bool wasAdjusted = false;
    // The cluster count that violated the bounds, when adjusted.
    std::optional<std::int64_t> originalClusterCount;

    // Clusters whose weight exceeds the epsilon (NaN does not); without
    // weights, `numClusters`.
    std::int64_t activeClusterCount() const;
    // Distinct clusters that win at least one row of `gamma`, a row's winner
    // being its first maximum; `activeClusterCount` when no row has one.
    std::int64_t assignedClusterCount() const;

    bool operator==(const VBxOutput&) const = default;
};

} // namespace korvane
