#pragma once

#include "Velmora/Domain/RecordingLanguageSegment.h"
#include "Velmora/Transcription/PlannedAudioLanguageSegment.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace velmora {

// Turns the language switches of a recording into frame ranges per
// language. Stored markers are cleaned first: blank locales, times that are
// not finite, markers that go back in time and switches to the language
// already spoken are ignored, and the list always starts at 0 with the
// fallback locale when nothing else does.
namespace RecordingLanguageTimeline {

// The markers with a switch to `localeIdentifier` at `time` seconds added,
// never before an earlier switch; unchanged for a switch to the current one.
std::vector<RecordingLanguageSegment>
appendingChange(const std::optional<std::vector<RecordingLanguageSegment>>& markers,
                const std::string& fallbackLocaleIdentifier, const std::string& localeIdentifier, double time);

// The segments to transcribe, fragments under 0.3 s merged into their
// neighbours; empty for an empty recording or an invalid rate.
std::vector<PlannedAudioLanguageSegment>
plannedSegments(const std::optional<std::vector<RecordingLanguageSegment>>& markers,
                const std::string& fallbackLocaleIdentifier, double sampleRate, int64_t totalFrames);

} // namespace RecordingLanguageTimeline

} // namespace velmora
