/*
 * Clusters embeddings by k-means on unit-length copies, with randomness drawn from a small seeded
 * generator, so equal input and seed give equal results. clusterWithCentroids answers the trivial
 * cases itself, then picks starting centroids from shuffled rows and alternates assignToCentroids
 * and updateCentroids until the labels repeat or the iterations run out. One generator passes
 * through the initialization and the updates, so adding, dropping or reordering a draw shifts the
 * ones after it.
 */
#include "Korvane/Diarizer/Offline/Clustering/KMeansClustering.h"

#include "platform/log/Signpost.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>
#include <utility>

namespace korvane {

namespace {

// Past this many iterations a run is reported as slow to converge.
constexpr std::int64_t slowConvergenceIteration = 81;

} // namespace

// A linear congruential step: unsigned overflow supplies the modulus 2^64, and the new state is
// itself the draw.
std::uint64_t KMeansClustering::SeededRNG::next() {
    state = state * 6364136223846793005ULL + 1442695040888963407ULL;
    return state;
}

// Scales a 64-bit draw to [0, upperBound) by taking the high half of the 128-bit product. For a
// bound of 3, a draw of 2^63 gives 1.5 × 2^64, so the result is 1. A bound of 0 yields 0.
std::uint64_t KMeansClustering::SeededRNG::uniform(std::uint64_t upperBound) {
    unsigned __int128 product = static_cast<unsigned __int128>(next()) * upperBound;
    if (static_cast<std::uint64_t>(product) < upperBound) {
        // Products whose low half falls below 2^64 mod m would favour some
        // results; those draws are thrown away.
        const std::uint64_t reject = (0 - upperBound) % upperBound;
        while (static_cast<std::uint64_t>(product) < reject) {
            product = static_cast<unsigned __int128>(next()) * upperBound;
        }
    }
    return static_cast<std::uint64_t>(product >> 64);
}

void KMeansClustering::SeededRNG::shuffle(std::vector<std::int64_t>& values) {
    const std::size_t count = values.size();
    // Position j swaps with one of the count − j positions from j on. Written as a difference, the
    // condition stops at once for an empty list, where count − 1 would wrap around.
    for (std::size_t j = 0; count - j > 1; ++j) {
        const std::uint64_t r = uniform(count - j);
        if (r != 0) std::swap(values[j], values[j + r]);
    }
}

const AppLogger& KMeansClustering::logger() {
    static const AppLogger shared("KMeansClustering");
    return shared;
}

double KMeansClustering::squaredDistance(const std::vector<double>& a, const std::vector<double>& b) {
    // The largest double never passes the strict `<` in assignToCentroids, so a centroid of
    // another length is never chosen.
    if (a.size() != b.size()) return std::numeric_limits<double>::max();
    double sum = 0.0;
    for (std::size_t d = 0; d < a.size(); ++d) {
        const double difference = a[d] - b[d];
        sum += difference * difference;
    }
    return sum;
}

std::vector<std::vector<double>>
KMeansClustering::normalizeEmbeddings(const std::vector<std::vector<double>>& embeddings) {
    std::vector<std::vector<double>> normalized = embeddings;
    for (std::vector<double>& vector : normalized) {
        double sumOfSquares = 0.0;
        for (double value : vector) sumOfSquares += value * value;
        const double norm = std::sqrt(sumOfSquares);
        // A vector this close to zero stays as it is, since dividing by its norm would divide by
        // zero or blow up rounding noise.
        if (norm > 1e-10) {
            for (double& value : vector) value /= norm;
        }
    }
    return normalized;
}

// Takes the first k shuffled positions, so no row is picked twice, though equal rows can still
// give equal centroids.
std::vector<std::vector<double>> KMeansClustering::initializeCentroids(const std::vector<std::vector<double>>& from,
                                                                       std::int64_t k, SeededRNG& rng) {
    std::vector<std::int64_t> indices(from.size());
    for (std::size_t i = 0; i < indices.size(); ++i) indices[i] = static_cast<std::int64_t>(i);
    rng.shuffle(indices);
    std::vector<std::vector<double>> centroids;
    for (std::int64_t c = 0; c < k && static_cast<std::size_t>(c) < indices.size(); ++c) {
        centroids.push_back(from[static_cast<std::size_t>(indices[static_cast<std::size_t>(c)])]);
    }
    return centroids;
}

std::vector<std::int64_t> KMeansClustering::assignToCentroids(const std::vector<std::vector<double>>& embeddings,
                                                              const std::vector<std::vector<double>>& centroids) {
    std::vector<std::int64_t> assignments(embeddings.size(), 0);
    for (std::size_t i = 0; i < embeddings.size(); ++i) {
        double best = std::numeric_limits<double>::max();
        for (std::size_t c = 0; c < centroids.size(); ++c) {
            const double distance = squaredDistance(embeddings[i], centroids[c]);
            // Strict comparison lets the lowest index win a tie, so of two equal centroids the
            // later one attracts no rows and updateCentroids reseeds it. A row that no centroid
            // improves on keeps cluster 0.
            if (distance < best) {
                best = distance;
                assignments[i] = static_cast<std::int64_t>(c);
            }
        }
    }
    return assignments;
}

// Averages the rows of each cluster without scaling the mean back to unit length: (1, 0) and (0,
// 1) give (0.5, 0.5). A cluster without rows has no mean and takes a randomly drawn row instead.
std::vector<std::vector<double>> KMeansClustering::updateCentroids(const std::vector<std::vector<double>>& embeddings,
                                                                   const std::vector<std::int64_t>& assignments,
                                                                   std::int64_t k, std::size_t dimension,
                                                                   SeededRNG& rng) {
    const std::size_t clusters = static_cast<std::size_t>(std::max<std::int64_t>(k, 0));
    std::vector<std::vector<double>> sums(clusters, std::vector<double>(dimension, 0.0));
    std::vector<std::int64_t> counts(clusters, 0);
    for (std::size_t i = 0; i < embeddings.size() && i < assignments.size(); ++i) {
        const std::int64_t cluster = assignments[i];
        if (cluster < 0 || static_cast<std::size_t>(cluster) >= clusters) continue;
        const std::size_t length = std::min(dimension, embeddings[i].size());
        for (std::size_t d = 0; d < length; ++d) sums[cluster][d] += embeddings[i][d];
        ++counts[cluster];
    }
    for (std::size_t c = 0; c < clusters; ++c) {
        if (counts[c] > 0) {
            const double scale = 1.0 / static_cast<double>(counts[c]);
            for (double& value : sums[c]) value *= scale;
        } else if (!embeddings.empty()) {
            sums[c] = embeddings[rng.uniform(embeddings.size())];
        }
    }
    return sums;
}

KMeansClustering::Result KMeansClustering::clusterWithCentroids(const std::vector<std::vector<double>>& embeddings,
                                                                std::int64_t numClusters, std::int64_t maxIterations,
                                                                std::optional<std::uint64_t> seed) {
    PLATFORM_SIGNPOST_INTERVAL(interval, com_korvane_diarization, kmeans_clustering, "KMeans Clustering");
    const std::size_t n = embeddings.size();
    if (n == 0) return {};
    if (embeddings.front().empty() || numClusters <= 0) return {std::vector<std::int64_t>(n, 0), {}};
    // The cast follows the check for numClusters <= 0, so no negative count can turn into a huge
    // one. Centroids here are the embeddings as given, not unit-length copies.
    if (static_cast<std::uint64_t>(numClusters) >= n) {
        Result own;
        for (std::size_t i = 0; i < n; ++i) own.clusters.push_back(static_cast<std::int64_t>(i));
        own.centroids = embeddings;
        return own;
    }

    const std::int64_t k = numClusters;
    SeededRNG rng{seed.value_or(0)};
    const std::vector<std::vector<double>> normalized = normalizeEmbeddings(embeddings);
    const std::size_t dimension = normalized.front().size();
    std::vector<std::vector<double>> centroids = initializeCentroids(normalized, k, rng);
    std::vector<std::int64_t> previous(n, 0);
    for (std::int64_t iteration = 0; iteration < maxIterations; ++iteration) {
        std::vector<std::int64_t> assignments = assignToCentroids(normalized, centroids);
        // From the second iteration on, repeated labels mean the centroids were already computed
        // from exactly these labels.
        if (assignments == previous) return {std::move(assignments), std::move(centroids)};
        centroids = updateCentroids(normalized, assignments, k, dimension, rng);
        if (iteration >= slowConvergenceIteration) {
            logger().warning("K-Means slow convergence at iteration " + std::to_string(iteration + 1));
        }
        previous = std::move(assignments);
    }
    // Out of iterations: the last update used `previous`, so labels and centroids still belong
    // together. With maxIterations at 0 or below, all labels are 0 and the centroids are the
    // starting ones.
    return {std::move(previous), std::move(centroids)};
}

} // namespace korvane
