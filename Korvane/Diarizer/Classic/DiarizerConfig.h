#pragma once

#include <cstdint>

namespace korvane {

// What the classic diarizer is configured with. Durations in seconds.
struct DiarizerConfig {
    // Cosine distance from which the speaker database's match (× 1.2) and
    // update (× 0.8) thresholds follow.
    float clusteringThreshold = 0.7f;
    // Shortest reported segment, and the least speech that founds a speaker.
    float minSpeechDuration = 1.0f;
    float minEmbeddingUpdateDuration = 2.0f;
    // Carried for callers; the classic diarizer does not read it.
    float minSilenceGap = 0.5f;
    // Carried for callers; the classic diarizer does not read it.
    std::int64_t numClusters = -1;
    // Active segmentation frames a slot needs in a chunk to be embedded and
    // reported.
    float minActiveFramesCount = 10.0f;
    // Adds the speaker database and the stage timings to the result.
    bool debugMode = false;
    // Rounded to whole seconds before use, as is the overlap.
    float chunkDuration = 10.0f;
    float chunkOverlap = 0.0f;
    // Adds one chunk embedding per identified slot and chunk to the result.
    bool exposeChunkEmbeddings = false;

    static const DiarizerConfig defaultConfig;

    bool operator==(const DiarizerConfig&) const = default;
};

inline constexpr DiarizerConfig DiarizerConfig::defaultConfig = {};

} // namespace korvane
