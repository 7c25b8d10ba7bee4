#pragma once

#include "Korvane/Diarizer/Nemotron3/Nemotron3ChunkResult.h"
#include "Korvane/Diarizer/Nemotron3/Nemotron3Config.h"
#include "Korvane/Diarizer/Nemotron3/Nemotron3StreamingState.h"

#include <utility>
#include <vector>

namespace korvane {

// Folds one network step into the stream's state: the chunk's valid core
// frames join the FIFO, the oldest FIFO frames spill into the speaker cache,
// and an overflowing cache is compressed to its best frames per speaker plus
// one row per speaker of the model's learned silence embedding.
class Nemotron3StateUpdater {
public:
    // `silenceEmbedding`: preEncoderDims values shipped with the model.
    Nemotron3StateUpdater(Nemotron3Config config, std::vector<float> silenceEmbedding);

    // `predictions`: rows for the cache and FIFO as they were at entry, then
    // the chunk window from its left context on; `highResPredictions` the
    // same sequence at upsampleFactor rows per encoder frame;
    // `chunkEmbeddings` the window's rows from its left context on. The
    // caller keeps the arrays as long as the network's outputs are, so
    // nothing here throws.
    Nemotron3ChunkResult update(Nemotron3StreamingState& state, const std::vector<float>& chunkEmbeddings,
                                int chunkEncLength, const std::vector<float>& predictions,
                                const std::vector<float>& highResPredictions, int lc, int rc) const;

    const Nemotron3Config& config() const { return config_; }
    const std::vector<float>& silenceEmbedding() const { return silenceEmbedding_; }

private:
    // spkcacheLen rows of embeddings and predictions chosen from frameCount rows.
    std::pair<std::vector<float>, std::vector<float>>
    compressSpkcache(const std::vector<float>& embs, const std::vector<float>& preds, int frameCount) const;
    std::vector<float> logPredScores(const std::vector<float>& preds, int frameCount) const;

    Nemotron3Config config_;
    std::vector<float> silenceEmbedding_;
};

} // namespace korvane
