#pragma once

#include <cstdint>
#include <optional>

namespace korvane {

// A speech boundary found by the streaming interface.
struct VadStreamEvent {
    enum class Kind { speechStart, speechEnd };

    Kind kind = Kind::speechStart;
    // Padding applied, never below 0.
    std::int64_t sampleIndex = 0;
    // Seconds, when the caller asked for them.
    std::optional<double> time;

    bool isStart() const { return kind == Kind::speechStart; }
    bool isEnd() const { return kind == Kind::speechEnd; }

    // `sampleIndex` ÷ 16000 rounded half away from zero to `decimals`.
    static double secondsAt(std::int64_t sampleIndex, int decimals);

    bool operator==(const VadStreamEvent&) const = default;
};

} // namespace korvane
