#pragma once

#include <string>

namespace korvane {

// One timed piece of a transcript: a token (a character or a joined Latin
// word), in seconds from the start of the recording.
struct TimestampedSegment {
    double startTime = 0;
    double endTime = 0;
    std::string text;

    bool operator==(const TimestampedSegment&) const = default;
};

} // namespace korvane
