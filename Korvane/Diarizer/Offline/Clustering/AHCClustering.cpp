/*
 * Scales the embeddings to unit length, has the linkage routine build a merge tree from them, cuts
 * that tree at the clamped threshold and renumbers the resulting labels. Leaves carry ids 0 to n −
 * 1 and merge row r creates node n + r, so the root is 2n − 2. The object holds just a logger and
 * the linkage function, and cluster keeps nothing between calls.
 */
#include "Korvane/Diarizer/Offline/Clustering/AHCClustering.h"

#include "Korvane/FastClusterWrapper/FastClusterWrapper.h"
#include "Korvane/Shared/DecimalText.h"
#include "platform/log/Signpost.h"

#include <algorithm>
#include <cmath>
#include <string>
#include <unordered_map>
#include <utility>

namespace korvane {

AHCClustering::AHCClustering(AppLogger logger, LinkageFunction linkage)
    : logger_(std::move(logger)), linkage_(std::move(linkage)) {
    // Calling an empty std::function throws, so the default goes in here, before cluster can run.
    if (!linkage_) linkage_ = fastcluster_compute_centroid_linkage;
}

std::vector<std::int64_t> AHCClustering::cluster(const std::vector<std::vector<double>>& embeddingFeatures,
                                                 double threshold) const {
    const std::size_t n = embeddingFeatures.size();
    if (n == 0) return {};
    if (embeddingFeatures.front().empty()) return std::vector<std::int64_t>(n, 0);
    if (n == 1) return {0};
    PLATFORM_SIGNPOST_INTERVAL(interval, com_korvane_diarization, agglomerative_hierarchical_clustering,
                               "Agglomerative Hierarchical Clustering");

    const std::size_t dimension = embeddingFeatures.front().size();
    const std::vector<double> flat = normalizeFeatures(embeddingFeatures, dimension);
    std::vector<double> dendrogram(4 * (n - 1), 0.0);
    const std::uint32_t status = linkage_(flat.data(), n, dimension, dendrogram.data(), dendrogram.size());
    if (status != 0) {
        logger_.error("fastcluster failed with status " + std::to_string(status));
        std::vector<std::int64_t> singletons(n);
        for (std::size_t i = 0; i < n; ++i) singletons[i] = static_cast<std::int64_t>(i);
        return singletons;
    }
    const double cut = clampDistanceThreshold(threshold);
    // The tree walk numbers clusters in the order it meets them, not in input order, hence the
    // final renumbering.
    return remapClusterIds(assignmentsFromDendrogram(dendrogram, static_cast<std::int64_t>(n), cut));
}

std::vector<double> AHCClustering::normalizeFeatures(const std::vector<std::vector<double>>& features,
                                                     std::size_t dimension) {
    std::vector<double> flat(features.size() * dimension, 0.0);
    for (std::size_t i = 0; i < features.size(); ++i) {
        // A shorter vector leaves zeros rather than reading past its end.
        const std::size_t length = std::min(dimension, features[i].size());
        double sumOfSquares = 0.0;
        for (std::size_t d = 0; d < length; ++d) sumOfSquares += features[i][d] * features[i][d];
        // A zero vector gets scale 0 instead of a division by zero; (3, 4) has scale 1 / 5 and
        // becomes (0.6, 0.8).
        const double scale = sumOfSquares > 0.0 ? 1.0 / std::sqrt(sumOfSquares) : 0.0;
        double* row = flat.data() + i * dimension;
        for (std::size_t d = 0; d < length; ++d) row[d] = features[i][d] * scale;
    }
    return flat;
}

double AHCClustering::clampDistanceThreshold(double threshold) const {
    // NaN has to be tested first: both range comparisons below are false for it, so it would be
    // returned unchanged.
    if (std::isnan(threshold)) {
        logger_.warning("Clustering threshold is NaN; disabling AHC merging");
        return 0.0;
    }
    if (threshold < 0.0 || threshold > 2.0) {
        logger_.warning("Clustering threshold " + decimalText(threshold) + " outside [0, 2]; clamping");
        return std::clamp(threshold, 0.0, 2.0);
    }
    return threshold;
}

// With three leaves, rows [1, 2, 0.2, 2] and [0, 3, 0.9, 3] and a cut of 0.5, root 4 is split and
// its children 0 and 3 are stacked. Node 3 is popped first and gives leaves 1 and 2 label 0, then
// leaf 0 gets label 1. The result {1, 0, 0} becomes {0, 1, 1} in remapClusterIds.
std::vector<std::int64_t> AHCClustering::assignmentsFromDendrogram(std::span<const double> rows, std::int64_t count,
                                                                   double distanceThreshold) {
    if (count <= 0) return {};
    if (count == 1) return {0};
    const std::int64_t n = count;
    const std::int64_t nodes = 2 * n - 1;
    std::vector<std::int64_t> firstChild(nodes, -1);
    std::vector<std::int64_t> secondChild(nodes, -1);
    std::vector<double> height(nodes, 0.0);
    for (std::int64_t r = 0; r < n - 1 && static_cast<std::size_t>(4 * r + 3) < rows.size(); ++r) {
        const std::int64_t node = n + r;
        // A child id that cannot name a node is treated as absent, so a
        // malformed tree never indexes outside the tables.
        auto childId = [&](double value) -> std::int64_t {
            // The negated comparison also rejects NaN, and the range check must precede the cast,
            // which is undefined for values the integer cannot hold.
            if (!(value >= 0.0) || value >= static_cast<double>(nodes)) return -1;
            return static_cast<std::int64_t>(value);
        };
        firstChild[node] = childId(rows[4 * r]);
        secondChild[node] = childId(rows[4 * r + 1]);
        height[node] = rows[4 * r + 2];
    }

    std::vector<std::int64_t> labels(n, -1);
    // Each internal node is expanded at most once, which also keeps a cyclic
    // (malformed) tree from looping.
    std::vector<bool> expanded(nodes, false);
    std::int64_t next = 0;

    // Heights are ignored below `root`: centroid linkage can merge at a lower height than an
    // earlier merge did, and such a higher child still belongs to its parent's cluster.
    auto labelSubtree = [&](std::int64_t root, std::int64_t label) {
        std::vector<std::int64_t> stack{root};
        while (!stack.empty()) {
            const std::int64_t node = stack.back();
            stack.pop_back();
            if (node < 0) continue;
            if (node < n) {
                if (labels[node] < 0) labels[node] = label;
                continue;
            }
            if (expanded[node]) continue;
            expanded[node] = true;
            stack.push_back(firstChild[node]);
            stack.push_back(secondChild[node]);
        }
    };

    std::vector<std::int64_t> stack{nodes - 1};
    while (!stack.empty()) {
        const std::int64_t node = stack.back();
        stack.pop_back();
        if (node < 0) continue;
        if (node < n) {
            if (labels[node] < 0) labels[node] = next++;
            continue;
        }
        if (expanded[node]) continue;
        const double h = height[node];
        // A NaN height compares false with the threshold, so it needs its own test to split the
        // node.
        if (std::isnan(h) || h > distanceThreshold) {
            expanded[node] = true;
            stack.push_back(firstChild[node]);
            stack.push_back(secondChild[node]);
        } else {
            labelSubtree(node, next++);
        }
    }
    // Leaves the walk never reached, because a row or child id was missing, become clusters of
    // their own.
    for (std::int64_t& label : labels) {
        if (label < 0) label = next++;
    }
    return labels;
}

std::vector<std::int64_t> AHCClustering::remapClusterIds(const std::vector<std::int64_t>& labels) {
    std::unordered_map<std::int64_t, std::int64_t> renumbered;
    std::vector<std::int64_t> result;
    result.reserve(labels.size());
    for (std::int64_t label : labels) {
        // size() is read before the insertion, so a new label gets the next free number: {7, 3, 7}
        // becomes {0, 1, 0}.
        const auto [it, inserted] = renumbered.try_emplace(label, static_cast<std::int64_t>(renumbered.size()));
        result.push_back(it->second);
    }
    return result;
}

} // namespace korvane
