#pragma once

#include "Korvane/Streaming/UnifiedConfig.h"

#include <cstdint>
#include <optional>

namespace korvane {

// Cuts a growing stream into the unified streaming encoder's windows: each
// window ends one chunk after the last, reaches back as much left context
// as the geometry allows, and keeps its last frames as look-ahead only. A
// finished stream gets exactly one more window ending at its last sample,
// so the frames held back as look-ahead are decoded too.
struct UnifiedStreamingWindower {
    struct Plan {
        // Global sample index of the first sample; on the frame grid.
        std::int64_t startSample = 0;
        // One past the last sample.
        std::int64_t endSample = 0;
        // Global encoder frame of the window's first frame.
        std::int64_t startFrame = 0;
        // Trailing frames that are context only; 0 for the final window.
        std::int64_t rightContextFrames = 0;

        bool operator==(const Plan&) const = default;
    };

    UnifiedConfig config;
    // Global sample at which the last planned window ended.
    std::int64_t consumedSamples = 0;
    // Global frame up to which tokens were decoded; the recognizer moves it.
    std::int64_t decodedFrames = 0;
    bool finalFlushEmitted = false;

    explicit UnifiedStreamingWindower(UnifiedConfig config) : config(std::move(config)) {}

    // The next window once `totalSamples` (all samples received so far)
    // reach its end, or, for a final stream, the window up to the last
    // sample; nothing otherwise.
    std::optional<Plan> nextWindow(std::int64_t totalSamples, bool isFinal);
};

} // namespace korvane
