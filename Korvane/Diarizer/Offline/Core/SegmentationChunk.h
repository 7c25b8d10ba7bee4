#pragma once

#include <cstdint>
#include <vector>

namespace korvane {

// The segmentation of one window, handed to embedding extraction as soon as
// it is ready.
struct SegmentationChunk {
    std::int64_t chunkIndex = 0;
    double chunkOffsetSeconds = 0.0;
    double frameDuration = 0.0;
    // Per frame, the model's log-probabilities over its output classes.
    std::vector<std::vector<float>> logProbs;
    // Per frame, the activity weight of each local speaker.
    std::vector<std::vector<float>> speakerWeights;

    bool operator==(const SegmentationChunk&) const = default;
};

} // namespace korvane
