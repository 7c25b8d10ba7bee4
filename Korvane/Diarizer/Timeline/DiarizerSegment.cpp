/*
 * Builds speech segments from frames or seconds and grows or merges them in place. Positions are
 * held as whole frames, and times are derived from them through the frame duration.
 */
#include "Korvane/Diarizer/Timeline/DiarizerSegment.h"

#include "Korvane/Diarizer/Timeline/DiarizerTimelineConfig.h"

#include <algorithm>

namespace korvane {

// Each construction draws a new random id, so two segments can compare equal and still have
// different ids.
DiarizerSegment::DiarizerSegment(int speakerIndex, int startFrame, int endFrame, bool finalized,
                                 float frameDurationSeconds, float activity)
    : id(platform::foundation::Uuid::random()), speakerIndex(speakerIndex), startFrame(startFrame), endFrame(endFrame),
      isFinalized(finalized), frameDurationSeconds(frameDurationSeconds), activity(activity) {}

DiarizerSegment DiarizerSegment::fromTimes(int speakerIndex, float startTime, float endTime, bool finalized,
                                           float frameDurationSeconds, float activity) {
    return DiarizerSegment(speakerIndex, DiarizerTimelineConfig::framesForSeconds(startTime, frameDurationSeconds),
                           DiarizerTimelineConfig::framesForSeconds(endTime, frameDurationSeconds), finalized,
                           frameDurationSeconds, activity);
}

std::string DiarizerSegment::speakerLabel() const {
    return "Speaker " + std::to_string(speakerIndex);
}

// Both comparisons are inclusive, so [0,5) and [5,9) overlap although they share no frame.
bool DiarizerSegment::overlaps(const DiarizerSegment& other) const {
    return other.endFrame >= startFrame && endFrame >= other.startFrame;
}

void DiarizerSegment::absorb(const DiarizerSegment& other) {
    // Both lengths are read before the bounds move, as the weights need the old ones. Lengths 10
    // and 30 with activities 0.8 and 0.4 give (12 + 8) / 40 = 0.5; frames in a gap between the two
    // carry no weight.
    const int a = length();
    const int b = other.length();
    activity = a + b > 0 ? (float(b) * other.activity + float(a) * activity) / float(a + b) : 0.0f;
    startFrame = std::min(startFrame, other.startFrame);
    endFrame = std::max(endFrame, other.endFrame);
}

// Only ever moves the end later; an earlier frame changes nothing.
void DiarizerSegment::extendEnd(int toFrame) {
    endFrame = std::max(endFrame, toFrame);
}

void DiarizerSegment::extendStart(int toFrame) {
    startFrame = std::min(startFrame, toFrame);
}

} // namespace korvane
