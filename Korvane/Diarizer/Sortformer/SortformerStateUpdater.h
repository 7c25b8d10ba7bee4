#pragma once

#include "Korvane/Diarizer/Sortformer/SortformerConfig.h"
#include "Korvane/Diarizer/Sortformer/SortformerStreamingState.h"
#include "Korvane/Diarizer/Sortformer/StreamingUpdateResult.h"
#include "Korvane/Shared/AppLogger.h"

#include <vector>

namespace korvane {

// Folds one model step's outputs back into the streaming state: refreshes the
// FIFO's predictions, appends the chunk's core frames, spills the oldest FIFO
// frames into the speaker cache and compresses the cache when it overflows.
// Holds nothing but its configuration; every step touches only the state it
// is given.
class SortformerStateUpdater {
public:
    explicit SortformerStateUpdater(const SortformerConfig& config);

    // `preds`: rows for the cache, the FIFO, then the chunk window (left
    // context, core, right context); `chunk`: the window's embedding rows.
    // Throws SortformerError when either is too short; a failed step changes
    // at most `fifoPreds`.
    StreamingUpdateResult streamingUpdate(SortformerStreamingState& state, const std::vector<float>& chunk,
                                          const std::vector<float>& preds, int leftContext, int rightContext) const;

    static std::vector<float> applySigmoid(const std::vector<float>& logits);

    const SortformerConfig& config() const { return config_; }

private:
    void updateSilenceProfile(SortformerStreamingState& state, const std::vector<float>& embs,
                              const std::vector<float>& preds, int frameCount) const;
    void compressSpkcache(SortformerStreamingState& state) const;

    AppLogger logger_;
    SortformerConfig config_;
};

} // namespace korvane
