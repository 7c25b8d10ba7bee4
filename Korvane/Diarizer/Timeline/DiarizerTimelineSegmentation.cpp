// The hysteresis rule that cuts a block of frame probabilities into
// segments, slot by slot, carrying each slot's state from block to block.
#include "Korvane/Diarizer/Timeline/DiarizerTimeline.h"

namespace korvane {

void DiarizerTimeline::updateSegments(std::span<const float> predictions, bool isFinalized, bool addTrailingTentative,
                                      std::vector<DiarizerSegment>& emittingFinalizedTo,
                                      std::vector<DiarizerSegment>& emittingTentativeTo) {
    if (predictions.empty() && !addTrailingTentative) {
        return;
    }
    const DiarizerTimelineConfig& c = config_;
    const int slots = c.numSpeakers;
    if (slots <= 0) {
        return;
    }
    const int frames = int(predictions.size() / std::size_t(slots));
    const int base = finalizedCursorFrame;
    const int blockEnd = base + frames;
    const int minLength = c.minFramesOn + c.onsetPadFrames + c.offsetPadFrames;
    // A held segment ending this close to the block end could still be
    // joined by a run of the next block, so it is not final yet.
    const int horizon = blockEnd - c.minFramesOff - c.onsetPadFrames - c.offsetPadFrames;

    const auto emit = [&](const SegmentScratch& w, int slot, int start, int end, bool finalized) {
        const float activity = w.activeFrameCount >= 1 ? w.activitySum / float(w.activeFrameCount) : 0.0f;
        emitSegment(DiarizerSegment(slot, start, end, finalized, c.frameDurationSeconds, activity), emittingFinalizedTo,
                    emittingTentativeTo);
    };

    for (int slot = 0; slot < slots; ++slot) {
        SegmentScratch w = scratches[std::size_t(slot)];
        for (int i = 0; i < frames; ++i) {
            const int frame = base + i;
            const float p = predictions[std::size_t(i) * std::size_t(slots) + std::size_t(slot)];
            if (!w.speaking) {
                if (!(p > c.onsetThreshold)) {
                    continue;
                }
                w.unmergedStartFrame = frame - c.onsetPadFrames;
                w.unmergedActivitySum = evaluationFunction(c.activityType, p);
                w.unmergedActiveFrameCount = 1;
                w.speaking = true;
                if (!w.hasSegment) {
                    w.startFrame = w.unmergedStartFrame;
                } else if (w.unmergedStartFrame <= w.endFrame + c.minFramesOff) {
                    // Joins the held segment across a short gap.
                    w.hasSegment = false;
                } else {
                    emit(w, slot, w.startFrame, w.endFrame, isFinalized);
                    w.activitySum = 0;
                    w.activeFrameCount = 0;
                    w.hasSegment = false;
                    w.startFrame = w.unmergedStartFrame;
                }
            } else if (p >= c.offsetThreshold) {
                w.unmergedActivitySum += evaluationFunction(c.activityType, p);
                w.unmergedActiveFrameCount += 1;
            } else {
                const int end = frame + c.offsetPadFrames;
                w.speaking = false;
                if (end < w.unmergedStartFrame + minLength) {
                    // Too short: a segment this run had reopened is held again
                    // as it was; a fresh run leaves nothing.
                    w.hasSegment = w.startFrame + minLength <= w.endFrame;
                } else {
                    w.activeFrameCount += w.unmergedActiveFrameCount;
                    w.activitySum += w.unmergedActivitySum;
                    w.endFrame = end;
                    w.hasSegment = true;
                }
            }
        }

        if (isFinalized) {
            if (w.hasSegment && w.endFrame < horizon) {
                emit(w, slot, w.startFrame, w.endFrame, true);
                w.activitySum = 0;
                w.activeFrameCount = 0;
                w.hasSegment = false;
            }
            scratches[std::size_t(slot)] = w;
            continue;
        }
        // Tentative frames are a look-ahead: the saved state stays as the
        // finalized frames left it.
        if (w.hasSegment) {
            emit(w, slot, w.startFrame, w.endFrame, false);
        }
        if (w.speaking && addTrailingTentative) {
            const int trailingEnd = blockEnd + c.offsetPadFrames;
            if (w.startFrame + minLength <= trailingEnd) {
                int end = w.endFrame;
                if (w.unmergedStartFrame + minLength <= trailingEnd) {
                    w.activeFrameCount += w.unmergedActiveFrameCount;
                    w.activitySum += w.unmergedActivitySum;
                    end = trailingEnd;
                }
                emit(w, slot, w.startFrame, end, false);
            }
        }
    }
}

} // namespace korvane
