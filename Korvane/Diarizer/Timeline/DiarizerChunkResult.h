#pragma once

#include <vector>

namespace korvane {

// One block of model output as the timeline received it, frame-major:
// every slot of frame 0, then frame 1, ...
struct DiarizerChunkResult {
    DiarizerChunkResult() = default;
    DiarizerChunkResult(int startFrame, std::vector<float> finalizedPredictions, int finalizedFrameCount,
                        std::vector<float> tentativePredictions, int tentativeFrameCount);

    std::vector<float> finalizedPredictions;
    int finalizedFrameCount = 0;
    // Timeline frame of the block's first finalized frame.
    int startFrame = 0;
    std::vector<float> tentativePredictions;
    int tentativeFrameCount = 0;

    int tentativeStartFrame() const { return startFrame + finalizedFrameCount; }

    // `frame` counts from the block's first frame; outside the block, 0.
    float probability(int speaker, int frame, int numSpeakers) const;
    float tentativeProbability(int speaker, int frame, int numSpeakers) const;
};

} // namespace korvane
