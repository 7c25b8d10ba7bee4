#pragma once

#include <cstdint>
#include <vector>

namespace korvane {

// Gives the local speakers of one window distinct clusters.
struct ConstrainedClusterAssignment {
    // Marks an embedding that received no cluster.
    static constexpr std::int64_t unassigned = -2;

    // `scores` row i holds embedding i's similarity to every cluster and
    // `chunkIndices`[i] its window (one per row, the caller's guarantee).
    // Within each window the rows get distinct columns maximising the total
    // score; a row left over gets −2. Windows do not constrain each other.
    static std::vector<std::int64_t> assign(const std::vector<std::vector<double>>& scores,
                                            const std::vector<std::int64_t>& chunkIndices);
};

} // namespace korvane
