/*
 * Finds stretches of frames that have one speaker but no cluster votes, and picks a cluster for an
 * embedding by cosine similarity. The two functions share no state: the caller computes an
 * embedding for each detected run and passes it to the second.
 */
#include "Korvane/Diarizer/Offline/Utils/ZeroVoteReembedder.h"

#include <algorithm>
#include <cmath>

namespace korvane {

std::vector<ZeroVoteReembedder::Run>
ZeroVoteReembedder::detectRuns(const std::vector<std::int64_t>& speakerCountPerFrame,
                               const std::vector<std::vector<double>>& activationSums, double frameDuration,
                               double minDurationSeconds) {
    // The shorter table bounds the scan, so both can be indexed freely.
    const std::size_t n = std::min(speakerCountPerFrame.size(), activationSums.size());
    if (!(frameDuration > 0.0) || n == 0) return {};

    auto isZeroVote = [&](std::size_t frame) {
        // Exactly one speaker is required; an empty row of sums then also counts as having no
        // vote.
        if (speakerCountPerFrame[frame] != 1) return false;
        // NaN != 0, so a NaN sum disqualifies the frame as a vote would.
        return std::all_of(activationSums[frame].begin(), activationSums[frame].end(),
                           [](double sum) { return sum == 0.0; });
    };

    std::vector<Run> runs;
    auto keep = [&](std::size_t lower, std::size_t upper) {
        // The upper bound is exclusive and the minimum inclusive: frames 4 to 8 give 9 - 4 = 5, or
        // 0.5 s at 0.1 s each.
        if (static_cast<double>(upper - lower) * frameDuration >= minDurationSeconds) {
            runs.push_back({static_cast<std::int64_t>(lower), static_cast<std::int64_t>(upper)});
        }
    };
    std::size_t frame = 0;
    while (frame < n) {
        if (!isZeroVote(frame)) {
            ++frame;
            continue;
        }
        const std::size_t lower = frame;
        while (frame < n && isZeroVote(frame)) ++frame;
        keep(lower, frame);
    }
    return runs;
}

std::optional<ZeroVoteReembedder::Assignment>
ZeroVoteReembedder::assignment(const std::vector<double>& embedding,
                               const std::vector<std::vector<double>>& centroids) {
    if (embedding.empty() || centroids.empty()) return std::nullopt;
    if (!std::all_of(embedding.begin(), embedding.end(), [](double value) { return std::isfinite(value); })) {
        return std::nullopt;
    }
    double embeddingSquares = 0.0;
    for (double value : embedding) embeddingSquares += value * value;

    Assignment result;
    result.similarities.reserve(centroids.size());
    for (std::size_t c = 0; c < centroids.size(); ++c) {
        const std::vector<double>& centroid = centroids[c];
        // One centroid of another length voids the whole assignment rather than being passed over.
        if (centroid.size() != embedding.size()) return std::nullopt;
        double dot = 0.0;
        double centroidSquares = 0.0;
        for (std::size_t d = 0; d < centroid.size(); ++d) {
            dot += embedding[d] * centroid[d];
            centroidSquares += centroid[d] * centroid[d];
        }
        const double similarity = dot / std::sqrt(centroidSquares * embeddingSquares);
        // A zero embedding or centroid makes the division 0 / 0, and the resulting NaN ends up
        // here.
        if (!std::isfinite(similarity)) return std::nullopt;
        // The strict comparison lets the earliest centroid win a tie. The best index always refers
        // to a similarity already stored, because the new one is pushed afterwards.
        if (result.similarities.empty() || similarity > result.similarities[result.cluster]) {
            result.cluster = static_cast<std::int64_t>(c);
        }
        result.similarities.push_back(similarity);
    }
    return result;
}

} // namespace korvane
