#pragma once

#include "Korvane/Diarizer/Sortformer/SortformerConfig.h"

#include <optional>
#include <span>
#include <vector>

namespace korvane {

// Cuts a whole clip's log-mel features into the model's input chunks: core
// chunks of chunkLen encoder frames' worth of mel frames, each widened by as
// much context as the clip has on either side.
class SortformerFeatureLoader {
public:
    struct Chunk {
        std::vector<float> chunkFeatures;
        int chunkLength = 0;
        // Context on each side, in mel frames.
        int leftOffset = 0;
        int rightOffset = 0;
    };

    // `audio`: 16 kHz mono samples of the whole clip.
    SortformerFeatureLoader(const SortformerConfig& config, std::span<const float> audio);

    // The next chunk, or nothing once the clip is exhausted.
    std::optional<Chunk> next();

    int numChunks() const { return numChunks_; }
    int featLength() const { return featLength_; }
    int featSeqLength() const { return featSeqLength_; }
    const std::vector<float>& featSeq() const { return featSeq_; }

private:
    int numChunks_ = 0;
    int lc_ = 0;
    int rc_ = 0;
    int chunkLen_ = 0;
    int melFeatures_ = 0;
    std::vector<float> featSeq_;
    int featLength_ = 0;
    int featSeqLength_ = 0;
    int startFeat_ = 0;
    int endFeat_ = 0;
};

} // namespace korvane
