#pragma once

#include "platform/foundation/Uuid.h"

#include <string>
#include <tuple>

namespace korvane {

// One speech segment of one speaker slot, covering frames [startFrame,
// endFrame). Equal and ordered by frames and slot only.
struct DiarizerSegment {
    DiarizerSegment(int speakerIndex, int startFrame, int endFrame, bool finalized, float frameDurationSeconds,
                    float activity = 0);
    // Times in seconds, each turned into the nearest frame (halves away from zero).
    static DiarizerSegment fromTimes(int speakerIndex, float startTime, float endTime, bool finalized,
                                     float frameDurationSeconds, float activity = 0);

    platform::foundation::Uuid id;
    int speakerIndex;
    // Negative when an onset pad reaches before frame 0.
    int startFrame;
    int endFrame;
    bool isFinalized;
    float frameDurationSeconds;
    float activity;

    int length() const { return endFrame - startFrame; }
    float duration() const { return float(length()) * frameDurationSeconds; }
    float startTime() const { return float(startFrame) * frameDurationSeconds; }
    float endTime() const { return float(endFrame) * frameDurationSeconds; }
    std::string speakerLabel() const;

    // Segments that only touch overlap too.
    bool overlaps(const DiarizerSegment& other) const;
    // Takes in the other segment: activity weighted by both lengths, the
    // frames spanning both. Slot, flag and id stay.
    void absorb(const DiarizerSegment& other);
    void extendEnd(int toFrame);
    void extendStart(int toFrame);

    bool operator==(const DiarizerSegment& other) const {
        return startFrame == other.startFrame && endFrame == other.endFrame && speakerIndex == other.speakerIndex;
    }
    auto operator<=>(const DiarizerSegment& other) const {
        return std::tie(startFrame, endFrame, speakerIndex) <=>
               std::tie(other.startFrame, other.endFrame, other.speakerIndex);
    }
};

} // namespace korvane
