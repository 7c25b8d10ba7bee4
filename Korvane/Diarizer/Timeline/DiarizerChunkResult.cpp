/*
 * Stores one block of model output and looks up single probabilities in it. The finalized and
 * tentative parts are separate arrays, both read through one bounds-checked helper that answers 0
 * for anything outside.
 */
#include "Korvane/Diarizer/Timeline/DiarizerChunkResult.h"

#include <cstddef>
#include <utility>

namespace korvane {

namespace {

// With 4 slots, frame 2 of speaker 1 is at 2 * 4 + 1 = 9. The speaker check matters because slot 4
// of frame 2 would otherwise read slot 0 of frame 3.
float valueAt(const std::vector<float>& values, int frameCount, int speaker, int frame, int numSpeakers) {
    if (frame < 0 || frame >= frameCount || speaker < 0 || speaker >= numSpeakers) {
        return 0;
    }
    // A frame count that overstates the values must not read past them.
    const std::size_t position = std::size_t(frame) * std::size_t(numSpeakers) + std::size_t(speaker);
    return position < values.size() ? values[position] : 0.0f;
}

} // namespace

DiarizerChunkResult::DiarizerChunkResult(int startFrame, std::vector<float> finalizedPredictions,
                                         int finalizedFrameCount, std::vector<float> tentativePredictions,
                                         int tentativeFrameCount)
    : finalizedPredictions(std::move(finalizedPredictions)), finalizedFrameCount(finalizedFrameCount),
      startFrame(startFrame), tentativePredictions(std::move(tentativePredictions)),
      tentativeFrameCount(tentativeFrameCount) {}

float DiarizerChunkResult::probability(int speaker, int frame, int numSpeakers) const {
    return valueAt(finalizedPredictions, finalizedFrameCount, speaker, frame, numSpeakers);
}

// Here `frame` 0 is the first tentative frame, which is `tentativeStartFrame()` on the timeline.
float DiarizerChunkResult::tentativeProbability(int speaker, int frame, int numSpeakers) const {
    return valueAt(tentativePredictions, tentativeFrameCount, speaker, frame, numSpeakers);
}

} // namespace korvane
