#pragma once

#include <cstdint>
#include <string>

namespace velmora {

// One stretch of a recording in one language, in frames of the recording's
// processing format: from `startFrame` up to, not including, `endFrame`.
struct PlannedAudioLanguageSegment {
    std::string localeIdentifier;
    int64_t startFrame = 0;
    int64_t endFrame = 0;

    bool operator==(const PlannedAudioLanguageSegment&) const = default;
};

} // namespace velmora
