#pragma once

#include "Korvane/Shared/AppLogger.h"

#include <cstdint>
#include <functional>
#include <span>
#include <vector>

namespace korvane {

// The warm start of VBx: agglomerative clustering of the speaker embeddings
// with centroid linkage, cut at a distance threshold.
class AHCClustering {
public:
    // The linkage routine's shape: n × dimension row-major doubles in, n − 1
    // rows of [smaller child, larger child, height, size] out, a status back
    // (0 on success).
    using LinkageFunction = std::function<std::uint32_t(const double* data, std::uint64_t n, std::uint64_t dimension,
                                                        double* out, std::uint64_t outCount)>;

    // Without a linkage function the centroid-linkage routine is used; tests
    // hand in one that fails.
    explicit AHCClustering(AppLogger logger, LinkageFunction linkage = {});

    // One label per vector (all as long as the first), numbered densely from
    // 0 in order of first appearance. A failed linkage leaves every vector
    // in a cluster of its own. Never throws.
    std::vector<std::int64_t> cluster(const std::vector<std::vector<double>>& embeddingFeatures,
                                      double threshold) const;

    // Every vector scaled to unit length (a zero vector stays zero), as one
    // flat row-major list of n × dimension values.
    static std::vector<double> normalizeFeatures(const std::vector<std::vector<double>>& features,
                                                 std::size_t dimension);
    // NaN becomes 0 and anything outside [0, 2] is clamped, each with a
    // warning: unit vectors are never further apart than 2.
    double clampDistanceThreshold(double threshold) const;
    // Cuts the merge tree of `count` leaves at `distanceThreshold`: a node at
    // or below it whose ancestors all lie above it makes one cluster of its
    // leaves, every other leaf stays alone.
    static std::vector<std::int64_t> assignmentsFromDendrogram(std::span<const double> rows, std::int64_t count,
                                                               double distanceThreshold);
    // Renumbers labels by first appearance.
    static std::vector<std::int64_t> remapClusterIds(const std::vector<std::int64_t>& labels);

    const AppLogger& logger() const { return logger_; }

private:
    AppLogger logger_;
    LinkageFunction linkage_;
};

} // namespace korvane
