/*
 * Projects the overlapping windows onto one frame grid, holding for each frame and cluster the
 * summed votes and the number of windows that voted. The sums rank the clusters, the average local
 * activity decides how many of them a frame keeps, and the means score the resulting runs. Frames
 * that have a speaker but no vote can be reassigned through the span embedder before runs are cut.
 * The segments then pass through merging, the length filter and, if configured, overlap removal,
 * each of which relies on the order set by segmentOrder.
 */
#include "Korvane/Diarizer/Offline/Utils/OfflineReconstruction.h"

#include "Korvane/Diarizer/Offline/Utils/ZeroVoteReembedder.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <exception>
#include <unordered_map>
#include <utility>

namespace korvane {

namespace {

// Beyond this many frame-table cells the grid is taken as nonsense (a frame
// duration far too small for the recording) rather than allocated.
constexpr double maximumTableCells = 1073741824.0;

// A run of consecutive frames of one cluster that is still being extended; scoreSum over
// frameCount becomes the segment's quality.
struct Accumulator {
    double start = 0.0;
    double end = 0.0;
    double scoreSum = 0.0;
    std::int64_t frameCount = 0;
};

float clampedQuality(double score) {
    return static_cast<float>(std::max(std::min(score, 1.0), 0.0));
}

std::string twoDecimals(double value) {
    char text[64];
    std::snprintf(text, sizeof text, "%.2f", value);
    return text;
}

std::string threeDecimals(double value) {
    char text[64];
    std::snprintf(text, sizeof text, "%.3f", value);
    return text;
}

} // namespace

OfflineReconstruction::OfflineReconstruction(OfflineDiarizerConfig config, AppLogger logger)
    : config_(std::move(config)), logger_(std::move(logger)) {}

// Each field is compared only when the earlier ones are equal, which keeps this a strict ordering
// fit for the sorts.
bool OfflineReconstruction::segmentOrder(const TimedSpeakerSegment& a, const TimedSpeakerSegment& b) {
    if (a.startTimeSeconds != b.startTimeSeconds) return a.startTimeSeconds < b.startTimeSeconds;
    if (a.endTimeSeconds != b.endTimeSeconds) return a.endTimeSeconds < b.endTimeSeconds;
    return a.speakerId < b.speakerId;
}

std::vector<TimedSpeakerSegment> OfflineReconstruction::buildSegments(
    const SegmentationOutput& segmentation, const std::vector<std::vector<std::int64_t>>& hardClusters,
    const std::vector<std::vector<double>>& centroids, const SpanEmbedder& spanEmbedder) const {
    const double frameDuration = segmentation.frameDuration;
    // Written as a negated comparison so that a NaN duration is rejected too.
    if (segmentation.numChunks <= 0 || segmentation.numFrames <= 0 || !(frameDuration > 0.0)) return {};

    // 1. The common frame grid.
    const std::size_t chunkCount = static_cast<std::size_t>(segmentation.numChunks);
    std::vector<double> starts(chunkCount);
    double recordingEnd = 0.0;
    bool finiteStarts = true;
    for (std::size_t c = 0; c < chunkCount; ++c) {
        // Windows without a stored offset are taken to follow one another at full window length:
        // with 10 s windows, window 3 starts at 30 s.
        starts[c] = c < segmentation.chunkOffsets.size()
                        ? segmentation.chunkOffsets[c]
                        : static_cast<double>(c) * config_.segmentation.windowDurationSeconds;
        // A NaN start would be lost in the std::max below, since comparisons with NaN are false,
        // so finiteness is tracked separately.
        finiteStarts = finiteStarts && std::isfinite(starts[c]);
        recordingEnd = std::max(recordingEnd, starts[c] + static_cast<double>(segmentation.numFrames) * frameDuration);
    }
    // Without centroids there is still one column, so cluster 0 can collect votes; its segments
    // then carry an empty embedding.
    const std::size_t K = centroids.empty() ? 1 : centroids.size();
    const double frames = std::max(1.0, std::ceil(recordingEnd / frameDuration));
    // Checked in floating point before the cast below, because converting an infinite or oversized
    // double to an integer is undefined.
    if (!finiteStarts || !std::isfinite(frames) || frames * static_cast<double>(K) > maximumTableCells) {
        logger_.warning("Reconstruction skipped: the frame grid of " + std::to_string(frames) +
                        " frames is not usable");
        return {};
    }
    const std::size_t T = static_cast<std::size_t>(frames);

    // 2. Overlap-add of every window's votes.
    std::vector<double> activationSums(T * K, 0.0);
    // Tables of T * K cells are row-major by frame: cluster k of frame g sits at g * K + k.
    std::vector<double> activeWindowCounts(T * K, 0.0);
    std::vector<double> speakerCountSums(T, 0.0);
    std::vector<double> windowCounts(T, 0.0);
    // Stands in for windows that have no row in hardClusters: they vote for no cluster but still
    // add to the speaker count.
    const std::vector<std::int64_t> noClusters(
        static_cast<std::size_t>(std::max<std::int64_t>(segmentation.numSpeakers, 0)), -2);
    std::vector<double> local(K);
    for (std::size_t c = 0; c < chunkCount; ++c) {
        if (c >= segmentation.speakerWeights.size()) continue;
        const std::vector<std::vector<float>>& window = segmentation.speakerWeights[c];
        if (window.empty()) continue;
        const std::vector<std::int64_t>& clusters = c < hardClusters.size() ? hardClusters[c] : noClusters;
        for (std::size_t f = 0; f < window.size(); ++f) {
            // Rounds to the nearest grid frame: a window starting at 1.0 s with 0.02 s frames puts
            // its frame 3 at 1.06 / 0.02, grid frame 53.
            const double position = std::round((starts[c] + static_cast<double>(f) * frameDuration) / frameDuration);
            // Positions outside the grid fold onto its first or last frame, so a negative start
            // cannot index out of range.
            const std::size_t g = static_cast<std::size_t>(std::clamp(position, 0.0, static_cast<double>(T - 1)));
            const std::vector<float>& weights = window[f];
            std::fill(local.begin(), local.end(), 0.0);
            for (std::size_t s = 0; s < std::min(clusters.size(), weights.size()); ++s) {
                const std::int64_t k = clusters[s];
                if (k < 0 || static_cast<std::size_t>(k) >= K) continue;
                // Two local speakers of one cluster count once, at the
                // stronger activity.
                if (static_cast<double>(weights[s]) > local[k]) local[k] = weights[s];
            }
            // Sums every local speaker, including those without a valid cluster. This is how a
            // frame can end up with a speaker count of one and no votes, the case step 7 handles.
            double weightSum = 0.0;
            for (float weight : weights) weightSum += weight;
            speakerCountSums[g] += weightSum;
            windowCounts[g] += 1.0;
            for (std::size_t k = 0; k < K; ++k) {
                if (local[k] > 0.0) {
                    activationSums[g * K + k] += local[k];
                    activeWindowCounts[g * K + k] += 1.0;
                }
            }
        }
    }

    // 3. Mean activation of each cluster over the windows that voted for it.
    std::vector<double> meanActivations(T * K, 0.0);
    // Silent windows don't dilute the mean: if two of three windows vote 1.0 for a cluster, the
    // result is 2 / 2 = 1.0, not 0.67. Cells without votes stay 0, which also avoids dividing by
    // zero.
    for (std::size_t i = 0; i < T * K; ++i) {
        if (activeWindowCounts[i] != 0.0) meanActivations[i] = activationSums[i] / activeWindowCounts[i];
    }

    // 4–5. Simultaneous speakers per frame, from the windows' own activity.
    const std::int64_t maximumSpeakers =
        std::max<std::int64_t>(0, std::min<std::int64_t>(segmentation.numSpeakers, static_cast<std::int64_t>(K)));
    std::vector<std::int64_t> speakerCountPerFrame(T, 0);
    std::map<std::int64_t, std::int64_t> histogram;
    for (std::size_t t = 0; t < T; ++t) {
        // Frames no window reached keep a count of 0 and stay out of the histogram.
        if (!(windowCounts[t] > 0.0)) continue;
        // Halves go to even, so 2.5 speakers on average count as 2.
        const double rounded = std::nearbyint(speakerCountSums[t] / windowCounts[t]);
        const std::int64_t count = rounded > 0.0 ? static_cast<std::int64_t>(rounded) : 0;
        // Capped because a frame can hold no more speakers than a window has local slots, nor more
        // than there are clusters.
        speakerCountPerFrame[t] = std::min(count, maximumSpeakers);
        ++histogram[speakerCountPerFrame[t]];
    }
    if (!histogram.empty()) {
        std::string entries;
        // The map iterates in ascending key order, so the line reads like "0:120, 1:300, 2:15",
        // speaker count first, then frames.
        for (const auto& [count, framesWithCount] : histogram) {
            if (!entries.empty()) entries += ", ";
            entries += std::to_string(count) + ":" + std::to_string(framesWithCount);
        }
        logger_.debug("Speaker-count histogram " + entries);
    }

    // 6. The strongest clusters of each frame, by votes summed over windows.
    std::vector<std::vector<std::int64_t>> perFrameClusters(T);
    std::vector<std::pair<std::int64_t, double>> ranked(K);
    for (std::size_t t = 0; t < T; ++t) {
        const std::int64_t count = speakerCountPerFrame[t];
        if (count < 1) continue;
        for (std::size_t k = 0; k < K; ++k) ranked[k] = {static_cast<std::int64_t>(k), activationSums[t * K + k]};
        // Stability makes ties go to the lower cluster index. Sums {0, 2, 1} with a count of 2
        // keep clusters 1 and 2; a row of zeros with a count of 1 keeps cluster 0, merely by
        // tie-break.
        std::stable_sort(ranked.begin(), ranked.end(),
                         [](const auto& a, const auto& b) { return a.second > b.second; });
        const std::size_t keep = std::min(static_cast<std::size_t>(count), K);
        for (std::size_t i = 0; i < keep; ++i) perFrameClusters[t].push_back(ranked[i].first);
    }

    // 7. Frames with a speaker but no vote.
    if (!centroids.empty() && config_.zeroVoteReembed.enabled && spanEmbedder) {
        // The flat table is cut into one row per frame, the shape that run detection expects.
        std::vector<std::vector<double>> sumRows(T);
        for (std::size_t t = 0; t < T; ++t) {
            sumRows[t].assign(activationSums.begin() + static_cast<std::ptrdiff_t>(t * K),
                              activationSums.begin() + static_cast<std::ptrdiff_t>((t + 1) * K));
        }
        // Has to run after the ranking, whose choice it overwrites, and before runs are cut. The
        // mean activations are left alone, so reassigned frames score 0 and lower the quality of
        // the segment they join.
        applyZeroVoteReembed(perFrameClusters, speakerCountPerFrame, sumRows, frameDuration, centroids, spanEmbedder);
    }

    // 8. Runs of each cluster over the frames become segments.
    const std::size_t embeddingLength = centroids.empty() ? 0 : centroids.front().size();
    std::vector<TimedSpeakerSegment> segments;
    // Takes the end separately from the run, since a run closed by a later frame ends where that
    // frame starts.
    auto emit = [&](std::int64_t cluster, const Accumulator& run, double end) {
        const double score = run.frameCount >= 1 ? run.scoreSum / static_cast<double>(run.frameCount) : run.scoreSum;
        std::vector<float> embedding(embeddingLength, 0.0f);
        if (cluster >= 0 && static_cast<std::size_t>(cluster) < centroids.size()) {
            const std::vector<double>& centroid = centroids[static_cast<std::size_t>(cluster)];
            // Narrows the centroid from double to float.
            embedding.assign(centroid.begin(), centroid.end());
        }
        segments.emplace_back("S" + std::to_string(cluster + 1), std::move(embedding), static_cast<float>(run.start),
                              static_cast<float>(end), clampedQuality(score));
    };
    // At most one open run per cluster. Iteration order is unspecified, so segments may be emitted
    // in any order within a frame; mergeSegments sorts them.
    std::unordered_map<std::int64_t, Accumulator> open;
    for (std::size_t t = 0; t < T; ++t) {
        const double frameStart = static_cast<double>(t) * frameDuration;
        const double frameEnd = frameDuration + static_cast<double>(t) * frameDuration;
        const std::vector<std::int64_t>& active = perFrameClusters[t];
        auto isActive = [&](std::int64_t cluster) {
            return std::find(active.begin(), active.end(), cluster) != active.end();
        };
        // Runs whose cluster is missing from this frame are closed first. With 0.5 s frames, a
        // cluster active in frames 3 to 5 is closed at frame 6 as 1.5 s to 3.0 s. Erasing returns
        // the next valid iterator, so the loop advances itself only when it keeps an entry.
        for (auto it = open.begin(); it != open.end();) {
            if (isActive(it->first)) {
                ++it;
                continue;
            }
            if (it->second.start < frameStart) emit(it->first, it->second, frameStart);
            it = open.erase(it);
        }
        for (std::size_t i = 0; i < active.size(); ++i) {
            const std::int64_t cluster = active[i];
            // A cluster listed twice is one speaker in this frame.
            if (std::find(active.begin(), active.begin() + static_cast<std::ptrdiff_t>(i), cluster) !=
                active.begin() + static_cast<std::ptrdiff_t>(i)) {
                // Without this skip the duplicate would add its score and frame count a second
                // time.
                continue;
            }
            const double score = cluster >= 0 && static_cast<std::size_t>(cluster) < K
                                     ? meanActivations[t * K + static_cast<std::size_t>(cluster)]
                                     : 0.0;
            auto found = open.find(cluster);
            if (found != open.end()) {
                found->second.end = frameEnd;
                found->second.scoreSum += score;
                found->second.frameCount += 1;
            } else {
                open.emplace(cluster, Accumulator{frameStart, frameEnd, score, 1});
            }
        }
    }
    // Runs that reach the last frame have no later frame to close them, so they end at their own
    // stored end.
    for (const auto& [cluster, run] : open) {
        if (run.start < run.end) emit(cluster, run, run.end);
    }

    // 9. Merging and clean-up.
    const double gap = std::max(config_.segmentation.minDurationOff, config_.postProcessing.minGapDurationSeconds);
    // Merging comes before the length filter, so short pieces of one speaker can join into a
    // segment long enough to survive it.
    return sanitize(mergeSegments(std::move(segments), gap));
}

void OfflineReconstruction::applyZeroVoteReembed(std::vector<std::vector<std::int64_t>>& perFrameClusters,
                                                 const std::vector<std::int64_t>& speakerCountPerFrame,
                                                 const std::vector<std::vector<double>>& activationSums,
                                                 double frameDuration,
                                                 const std::vector<std::vector<double>>& centroids,
                                                 const SpanEmbedder& spanEmbedder) const {
    // Runs are half-open frame ranges: frames 10 up to but not including 20, at 0.1 s each, span
    // 1.0 s to 2.0 s.
    const std::vector<ZeroVoteReembedder::Run> runs = ZeroVoteReembedder::detectRuns(
        speakerCountPerFrame, activationSums, frameDuration, config_.zeroVoteReembed.minDurationSeconds);
    for (const ZeroVoteReembedder::Run& run : runs) {
        const double start = static_cast<double>(run.lower) * frameDuration;
        const double end = static_cast<double>(run.upper) * frameDuration;
        const std::string span = "Zero-vote re-embed [" + twoDecimals(start) + "s\u2013" + twoDecimals(end) + "s]: ";

        std::optional<std::vector<float>> embedding;
        if (spanEmbedder) {
            // An embedder that throws has simply not produced an embedding.
            try {
                embedding = spanEmbedder(start, end);
            } catch (const std::exception&) {
                embedding.reset();
            }
        }
        std::optional<ZeroVoteReembedder::Assignment> assigned;
        if (embedding) {
            // The embedder yields floats while the centroids are doubles, so the values are
            // widened for the cosine computation.
            const std::vector<double> widened(embedding->begin(), embedding->end());
            assigned = ZeroVoteReembedder::assignment(widened, centroids);
        }
        // Reached when there is no embedder, when it threw or returned nothing, or when no usable
        // similarity came out. The run's frames then keep the cluster the ranking gave them, and
        // the next run is still tried.
        if (!assigned) {
            logger_.warning(span + "embedding failed; keeping tie-break assignment");
            continue;
        }
        // Runs are bounded by the count and sum tables, not by the cluster lists, which a direct
        // caller may pass shorter.
        const std::int64_t upper =
            std::min<std::int64_t>(run.upper, static_cast<std::int64_t>(perFrameClusters.size()));
        for (std::int64_t frame = run.lower; frame < upper; ++frame) {
            // Replaces the frame's whole list, so the run belongs to the chosen cluster alone.
            perFrameClusters[static_cast<std::size_t>(frame)] = {assigned->cluster};
        }
        std::string cosines;
        for (double similarity : assigned->similarities) {
            if (!cosines.empty()) cosines += ", ";
            cosines += threeDecimals(similarity);
        }
        logger_.info(span + "assigned S" + std::to_string(assigned->cluster + 1) + " (cosines [" + cosines + "])");
    }
}

// Folds the sorted list into a growing current segment, which is pushed out once the next one
// cannot join it. Only sorted neighbours are compared: S1 0–2, S2 1–3, S1 2–4 stays three
// segments, because S2 lies between the two of S1.
std::vector<TimedSpeakerSegment> OfflineReconstruction::mergeSegments(std::vector<TimedSpeakerSegment> segments,
                                                                      double gapThreshold) const {
    if (segments.empty()) return {};
    std::stable_sort(segments.begin(), segments.end(), segmentOrder);
    std::vector<TimedSpeakerSegment> merged;
    TimedSpeakerSegment current = segments.front();
    for (std::size_t i = 1; i < segments.size(); ++i) {
        const TimedSpeakerSegment& next = segments[i];
        // Negative when the two overlap, so with a non-negative threshold overlapping neighbours
        // of one speaker are joined as well.
        const double gap = static_cast<double>(next.startTimeSeconds) - static_cast<double>(current.endTimeSeconds);
        // The negated form keeps segments apart when the gap or the threshold is NaN.
        if (next.speakerId != current.speakerId || !(gapThreshold >= gap)) {
            merged.push_back(std::move(current));
            current = next;
            continue;
        }
        const double d1 = static_cast<double>(current.endTimeSeconds - current.startTimeSeconds);
        const double d2 = static_cast<double>(next.endTimeSeconds - next.startTimeSeconds);
        // For example, 2 s at 0.9 and 1 s at 0.6 give (1.8 + 0.6) / 3 = 0.8. Two segments of zero
        // length have no weights, so their plain average is used.
        const double quality = d1 + d2 > 0.0 ? (d1 * current.qualityScore + d2 * next.qualityScore) / (d1 + d2)
                                             : static_cast<double>((current.qualityScore + next.qualityScore) * 0.5f);
        // The next segment may lie wholly inside the current one, hence the later of the two ends.
        // The embedding stays that of the first segment.
        current = TimedSpeakerSegment(current.speakerId, current.embedding, current.startTimeSeconds,
                                      std::max(current.endTimeSeconds, next.endTimeSeconds), clampedQuality(quality));
    }
    merged.push_back(std::move(current));
    return merged;
}

std::vector<TimedSpeakerSegment> OfflineReconstruction::sanitize(std::vector<TimedSpeakerSegment> segments) const {
    // Sorted here again because this step can be called on its own and excludeOverlaps depends on
    // the order.
    std::stable_sort(segments.begin(), segments.end(), segmentOrder);
    // The stricter of the two minimum lengths applies, and a segment exactly that long is kept.
    const float minimumLength = std::max(static_cast<float>(config_.segmentation.minDurationOn),
                                         static_cast<float>(config_.embedding.minSegmentDurationSeconds));
    std::vector<TimedSpeakerSegment> kept;
    for (TimedSpeakerSegment& segment : segments) {
        if (segment.endTimeSeconds - segment.startTimeSeconds >= minimumLength) kept.push_back(std::move(segment));
    }
    return config_.postProcessing.exclusiveSegments ? excludeOverlaps(kept) : kept;
}

std::vector<TimedSpeakerSegment>
OfflineReconstruction::excludeOverlaps(const std::vector<TimedSpeakerSegment>& segments) const {
    const float minimumRemainder = static_cast<float>(config_.embedding.minSegmentDurationSeconds);
    std::vector<TimedSpeakerSegment> result;
    for (const TimedSpeakerSegment& segment : segments) {
        // The floor comes from the last kept segment, so a dropped one does not push later starts
        // forward.
        const float floor = result.empty() ? segment.startTimeSeconds
                                           : std::max(result.back().endTimeSeconds, segment.startTimeSeconds);
        // The first test matters when the minimum is 0: a remainder of exactly zero length would
        // pass the second.
        if (segment.endTimeSeconds <= floor || segment.endTimeSeconds - floor < minimumRemainder) continue;
        const float oldLength = segment.endTimeSeconds - segment.startTimeSeconds;
        // Quality shrinks with the share of the segment that is left. After a segment ending at 4
        // s, one from 3 s to 7 s at quality 0.8 becomes 4 s to 7 s, with factor 3 / 4 and quality
        // 0.6.
        const float factor = oldLength > 0.0f ? (segment.endTimeSeconds - floor) / oldLength : 1.0f;
        result.emplace_back(segment.speakerId, segment.embedding, floor, segment.endTimeSeconds,
                            clampedQuality(static_cast<double>(segment.qualityScore * factor)));
    }
    return result;
}

std::map<std::string, std::vector<float>>
OfflineReconstruction::buildSpeakerDatabase(const std::vector<TimedSpeakerSegment>& segments) const {
    std::map<std::string, std::vector<float>> sums;
    std::map<std::string, std::int64_t> counts;
    for (const TimedSpeakerSegment& segment : segments) {
        auto found = sums.find(segment.speakerId);
        if (found == sums.end()) {
            // A speaker's first segment fixes the embedding length that later ones must match.
            sums.emplace(segment.speakerId, segment.embedding);
            counts[segment.speakerId] = 1;
            continue;
        }
        if (found->second.size() != segment.embedding.size()) {
            logger_.warning("Speaker database: skipped a segment of " + segment.speakerId +
                            " whose embedding length differs");
            // Skips both the sum and the count, so the mean covers just the segments that were
            // added.
            continue;
        }
        for (std::size_t d = 0; d < segment.embedding.size(); ++d) found->second[d] += segment.embedding[d];
        ++counts[segment.speakerId];
    }
    for (auto& [speakerId, sum] : sums) {
        // Each id in sums received a count of at least 1 on insertion, so the division is defined.
        // The mean is not rescaled to unit length.
        const float scale = 1.0f / static_cast<float>(counts[speakerId]);
        for (float& value : sum) value *= scale;
    }
    return sums;
}

} // namespace korvane
