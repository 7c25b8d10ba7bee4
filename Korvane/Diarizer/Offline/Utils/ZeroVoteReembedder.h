#pragma once

#include <cstdint>
#include <optional>
#include <vector>

namespace korvane {

// Finds stretches where one speaker talks but no cluster got a vote, and
// matches a fresh embedding of such a stretch against the centroids.
struct ZeroVoteReembedder {
    // Frames [lower, upper) of the reconstruction's frame grid.
    struct Run {
        std::int64_t lower = 0;
        std::int64_t upper = 0;

        bool operator==(const Run&) const = default;
    };

    struct Assignment {
        // The most similar centroid; the lower index on ties.
        std::int64_t cluster = 0;
        // Cosine similarity to every centroid, in centroid order.
        std::vector<double> similarities;

        bool operator==(const Assignment&) const = default;
    };

    // Maximal runs of frames with a speaker count of exactly 1 and no vote
    // at all (every activation sum exactly 0), at least minDurationSeconds
    // long, in ascending order. Only the frames both lists cover are read.
    static std::vector<Run> detectRuns(const std::vector<std::int64_t>& speakerCountPerFrame,
                                       const std::vector<std::vector<double>>& activationSums, double frameDuration,
                                       double minDurationSeconds);

    // Nothing for an empty or non-finite embedding, no centroids, a centroid
    // of another length, or a similarity that is not finite (a zero vector on
    // either side).
    static std::optional<Assignment> assignment(const std::vector<double>& embedding,
                                                const std::vector<std::vector<double>>& centroids);
};

} // namespace korvane
