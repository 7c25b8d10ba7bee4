#pragma once

#include <cstdint>

namespace korvane {

// One speech region in seconds, end exclusive.
struct VadSegment {
    double startTime = 0;
    double endTime = 0;

    double duration() const { return endTime - startTime; }
    // Times times the rate, truncated toward zero.
    std::int64_t startSample(int sampleRate = 16000) const { return static_cast<std::int64_t>(startTime * sampleRate); }
    std::int64_t endSample(int sampleRate = 16000) const { return static_cast<std::int64_t>(endTime * sampleRate); }
    std::int64_t sampleCount(int sampleRate = 16000) const { return endSample(sampleRate) - startSample(sampleRate); }

    bool operator==(const VadSegment&) const = default;
};

} // namespace korvane
