#pragma once

#include <cstdint>
#include <vector>

namespace korvane {

// The segmentation of a whole recording, window by window.
struct SegmentationOutput {
    // Per window, per frame, the log-probabilities over the output classes.
    std::vector<std::vector<std::vector<float>>> logProbs;
    // Per window, per frame, the activity weight of each local speaker.
    std::vector<std::vector<std::vector<float>>> speakerWeights;
    std::int64_t numChunks = 0;
    // Frames per window.
    std::int64_t numFrames = 0;
    // Local speakers per window.
    std::int64_t numSpeakers = 0;
    // Start of each window in seconds.
    std::vector<double> chunkOffsets;
    double frameDuration = 0.0;

    bool operator==(const SegmentationOutput&) const = default;
};

} // namespace korvane
