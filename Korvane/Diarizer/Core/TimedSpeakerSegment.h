#pragma once

#include "platform/foundation/Uuid.h"

#include <string>
#include <vector>

namespace korvane {

// One stretch of speech of one speaker, in seconds from the start of the
// audio plus the caller's offset. Identified by `id`, which every new
// segment draws afresh, so two segments of equal values stay distinct.
struct TimedSpeakerSegment {
    TimedSpeakerSegment(std::string speakerId, std::vector<float> embedding, float startTimeSeconds,
                        float endTimeSeconds, float qualityScore);

    platform::foundation::Uuid id;
    std::string speakerId;
    std::vector<float> embedding;
    float startTimeSeconds = 0;
    float endTimeSeconds = 0;
    float qualityScore = 0;

    float durationSeconds() const { return endTimeSeconds - startTimeSeconds; }
};

} // namespace korvane
