#pragma once

#include "worker-protocol/AutomaticLanguageIDAudioWindow.h"

#include <cstdint>
#include <optional>

namespace velmora::ipc {

// Maps an analysis window onto the frames of an audio file.
struct AutomaticLanguageIDFrameWindowPlanner {
    // Frames lowerBound ..< upperBound.
    struct FrameRange {
        std::int64_t lowerBound = 0;
        std::int64_t upperBound = 0;

        std::int64_t count() const { return upperBound - lowerBound; }
        bool operator==(const FrameRange&) const = default;
    };

    // The frames that cover `window` at `sampleRate` in a file of
    // `totalFrameCount` frames, cut at the end of the file; nothing for an
    // empty or impossible window, or one that starts at or after the end.
    static std::optional<FrameRange> frameRange(const AutomaticLanguageIDAudioWindow& window, double sampleRate,
                                                std::int64_t totalFrameCount);
};

} // namespace velmora::ipc
