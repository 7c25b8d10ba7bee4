/*
 * Builds a segment by taking over the caller's label and embedding by move and drawing a random
 * id; times and score are stored unchecked.
 */
#include "Korvane/Diarizer/Core/TimedSpeakerSegment.h"

#include <utility>

namespace korvane {

TimedSpeakerSegment::TimedSpeakerSegment(std::string speakerId, std::vector<float> embedding, float startTimeSeconds,
                                         float endTimeSeconds, float qualityScore)
    : id(platform::foundation::Uuid::random()), speakerId(std::move(speakerId)), embedding(std::move(embedding)),
      startTimeSeconds(startTimeSeconds), endTimeSeconds(endTimeSeconds), qualityScore(qualityScore) {}

} // namespace korvane
