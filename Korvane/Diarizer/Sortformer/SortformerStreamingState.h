#pragma once

#include "Korvane/Diarizer/Sortformer/SortformerConfig.h"

#include <optional>
#include <vector>

namespace korvane {

// What the streaming Sortformer diarizer keeps between model steps: the
// speaker cache, the FIFO of recent frames and the running silence profile.
// Embedding rows are preEncoderDims values, prediction rows numSpeakers values.
struct SortformerStreamingState {
    std::vector<float> spkcache;
    int spkcacheLength = 0;
    // Absent until the cache is first compressed.
    std::optional<std::vector<float>> spkcachePreds;
    std::vector<float> fifo;
    int fifoLength = 0;
    // Absent before the first step.
    std::optional<std::vector<float>> fifoPreds;
    std::vector<float> meanSilenceEmbedding;
    int silenceFrameCount = 0;

    // Reserves the buffers' final capacity so that steps never reallocate.
    explicit SortformerStreamingState(const SortformerConfig& config);

    // Releases the buffers; a cleaned-up state is replaced before its next use.
    void cleanup();

    bool operator==(const SortformerStreamingState&) const = default;
};

} // namespace korvane
