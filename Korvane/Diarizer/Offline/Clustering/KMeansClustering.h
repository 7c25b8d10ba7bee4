#pragma once

#include "Korvane/Shared/AppLogger.h"

#include <cstdint>
#include <optional>
#include <vector>

namespace korvane {

// Lloyd's k-means over unit-length embeddings, deterministic for a seed. Used
// to re-cluster when VBx breaks the speaker-count bounds.
struct KMeansClustering {
    // A 64-bit linear congruential generator: each draw advances the state
    // and returns it.
    struct SeededRNG {
        std::uint64_t state = 0;

        std::uint64_t next();
        // Uniform in [0, upperBound) without modulo bias; upperBound ≥ 1.
        std::uint64_t uniform(std::uint64_t upperBound);
        // Fisher–Yates from the front.
        void shuffle(std::vector<std::int64_t>& values);
    };

    struct Result {
        // One label in [0, k) per embedding.
        std::vector<std::int64_t> clusters;
        std::vector<std::vector<double>> centroids;

        bool operator==(const Result&) const = default;
    };

    // The embeddings must all be as long as the first. An absent seed is 0.
    // With numClusters ≥ n every embedding is its own cluster and its own
    // (unnormalised) centroid.
    static Result clusterWithCentroids(const std::vector<std::vector<double>>& embeddings, std::int64_t numClusters,
                                       std::int64_t maxIterations, std::optional<std::uint64_t> seed = std::nullopt);

    // Every embedding with a norm above 1e-10 divided by it; others unchanged.
    static std::vector<std::vector<double>> normalizeEmbeddings(const std::vector<std::vector<double>>& embeddings);
    // The embeddings at the first k places of a shuffled index list.
    static std::vector<std::vector<double>> initializeCentroids(const std::vector<std::vector<double>>& from,
                                                                std::int64_t k, SeededRNG& rng);
    // The nearest centroid of each embedding, the first of equal distances.
    static std::vector<std::int64_t> assignToCentroids(const std::vector<std::vector<double>>& embeddings,
                                                       const std::vector<std::vector<double>>& centroids);
    // The mean of each cluster; an empty cluster takes a random embedding.
    static std::vector<std::vector<double>> updateCentroids(const std::vector<std::vector<double>>& embeddings,
                                                            const std::vector<std::int64_t>& assignments,
                                                            std::int64_t k, std::size_t dimension, SeededRNG& rng);

    // Squared distance of two vectors; vectors of different lengths are as
    // far apart as a double allows.
    static double squaredDistance(const std::vector<double>& a, const std::vector<double>& b);

    static const AppLogger& logger();
};

} // namespace korvane
