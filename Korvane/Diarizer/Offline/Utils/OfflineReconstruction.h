#pragma once

#include "Korvane/Diarizer/Core/TimedSpeakerSegment.h"
#include "Korvane/Diarizer/Offline/Core/OfflineDiarizerConfig.h"
#include "Korvane/Diarizer/Offline/Core/SegmentationOutput.h"
#include "Korvane/Shared/AppLogger.h"

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace korvane {

// The last stage of offline diarization: every window votes, frame by frame,
// for the clusters of its active local speakers; each frame keeps as many
// clusters as the windows say people talk at once, the strongest first; the
// runs of each cluster become timed segments, which are merged, filtered and,
// on request, de-overlapped.
class OfflineReconstruction {
public:
    // The embedding of a stretch of the recording (start, end in seconds),
    // or nothing when none could be computed.
    using SpanEmbedder = std::function<std::optional<std::vector<float>>(double startSeconds, double endSeconds)>;

    explicit OfflineReconstruction(OfflineDiarizerConfig config, AppLogger logger = AppLogger("OfflineReconstruction"));

    // hardClusters: per window, per local speaker, the global cluster
    // (0 … centroids − 1; anything else, −2 in particular, means none).
    // Cluster k is speaker "S<k + 1>" and lends its centroid as the
    // segments' embedding. The span embedder is used only by the zero-vote
    // repair, when that is enabled and there are centroids. Never throws.
    std::vector<TimedSpeakerSegment> buildSegments(const SegmentationOutput& segmentation,
                                                   const std::vector<std::vector<std::int64_t>>& hardClusters,
                                                   const std::vector<std::vector<double>>& centroids,
                                                   const SpanEmbedder& spanEmbedder = {}) const;

    // Speaker id to the mean embedding of that speaker's segments, each
    // segment counting once. A segment whose embedding is not as long as the
    // speaker's first is left out.
    std::map<std::string, std::vector<float>>
    buildSpeakerDatabase(const std::vector<TimedSpeakerSegment>& segments) const;

    // The steps of buildSegments after the frame tables, open so that each
    // can be checked alone.

    // Stretches with one speaker but no vote, re-embedded and given to the
    // nearest centroid; changes only the per-frame cluster lists.
    void applyZeroVoteReembed(std::vector<std::vector<std::int64_t>>& perFrameClusters,
                              const std::vector<std::int64_t>& speakerCountPerFrame,
                              const std::vector<std::vector<double>>& activationSums, double frameDuration,
                              const std::vector<std::vector<double>>& centroids,
                              const SpanEmbedder& spanEmbedder) const;
    // Sorted, then neighbours of one speaker closer than the gap joined, the
    // quality weighted by duration.
    std::vector<TimedSpeakerSegment> mergeSegments(std::vector<TimedSpeakerSegment> segments,
                                                   double gapThreshold) const;
    // Sorted, too-short segments dropped, and de-overlapped when the
    // configuration asks for exclusive segments.
    std::vector<TimedSpeakerSegment> sanitize(std::vector<TimedSpeakerSegment> segments) const;
    // Over segments in segment order: each later segment starts where the
    // last kept one ends, and is dropped when too little remains.
    std::vector<TimedSpeakerSegment> excludeOverlaps(const std::vector<TimedSpeakerSegment>& segments) const;

    // Start, then end, then speaker id in plain string order ("S10" before
    // "S2"); sorts are stable.
    static bool segmentOrder(const TimedSpeakerSegment& a, const TimedSpeakerSegment& b);

    const OfflineDiarizerConfig& config() const { return config_; }

private:
    OfflineDiarizerConfig config_;
    AppLogger logger_;
};

} // namespace korvane
