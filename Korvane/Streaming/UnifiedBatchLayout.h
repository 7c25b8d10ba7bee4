#pragma once

#include "Korvane/Streaming/UnifiedConfig.h"

#include <cstdint>
#include <vector>

namespace korvane {

// The offline recognizer's windows: 15 seconds rounded down to whole encoder
// frames, overlapping by 2 seconds (at most half a window), also in whole
// frames.
class UnifiedBatchLayout {
public:
    // Refuses (std::invalid_argument) a configuration whose frames are not
    // positive or longer than the window, where windows could not advance.
    explicit UnifiedBatchLayout(UnifiedConfig config);

    const UnifiedConfig& config() const { return config_; }
    std::int64_t windowSamples() const { return windowSamples_; }
    std::int64_t overlapSamples() const { return overlapSamples_; }
    std::int64_t strideSamples() const { return windowSamples_ - overlapSamples_; }

    // Where each window starts; a window runs to min(N, start + window). A
    // further window starts only where the previous one's overlap stops
    // short of the end of the audio.
    std::vector<std::int64_t> chunkStarts(std::int64_t totalSamples) const;

private:
    UnifiedConfig config_;
    std::int64_t windowSamples_ = 0;
    std::int64_t overlapSamples_ = 0;
};

} // namespace korvane
