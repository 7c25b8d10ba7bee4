#pragma once

#include "Korvane/Streaming/UnifiedModelFamily.h"

#include <cstdint>
#include <optional>
#include <string>

namespace korvane {

// The window geometry in encoder frames, the audio and mel settings and the
// decoder constants of a unified recognizer. Immutable.
class UnifiedConfig {
public:
    // An absent `blankIdx` takes the family's. A sample rate that is not
    // positive, or a derived sample count or latency beyond 64 bits, is
    // refused with std::invalid_argument.
    UnifiedConfig(std::int64_t leftFrames, std::int64_t chunkFrames, std::int64_t rightFrames, std::int64_t sampleRate,
                  std::int64_t frameSamples, std::int64_t melFeatures, std::int64_t decoderLayers,
                  std::int64_t decoderHidden, std::optional<std::int64_t> blankIdx, std::int64_t maxSymbolsPerFrame,
                  bool seamTimingRealignment, UnifiedModelFamily family);

    const UnifiedModelFamily& family() const { return family_; }
    std::int64_t leftFrames() const { return leftFrames_; }
    std::int64_t chunkFrames() const { return chunkFrames_; }
    std::int64_t rightFrames() const { return rightFrames_; }
    std::int64_t sampleRate() const { return sampleRate_; }
    std::int64_t frameSamples() const { return frameSamples_; }
    std::int64_t melFeatures() const { return melFeatures_; }
    std::int64_t decoderLayers() const { return decoderLayers_; }
    std::int64_t decoderHidden() const { return decoderHidden_; }
    std::int64_t blankIdx() const { return blankIdx_; }
    std::int64_t maxSymbolsPerFrame() const { return maxSymbolsPerFrame_; }
    bool seamTimingRealignment() const { return seamTimingRealignment_; }

    std::int64_t chunkSamples() const { return chunkSamples_; }
    std::int64_t rightSamples() const { return rightSamples_; }
    std::int64_t windowSamples() const { return windowSamples_; }
    // Chunk and look-ahead in milliseconds, truncated.
    std::int64_t latencyMs() const { return latencyMs_; }
    // "<left>_<chunk>_<right>", as the streaming encoder's file names carry it.
    std::string contextSuffix() const;

    bool operator==(const UnifiedConfig&) const = default;

private:
    UnifiedModelFamily family_;
    std::int64_t leftFrames_;
    std::int64_t chunkFrames_;
    std::int64_t rightFrames_;
    std::int64_t sampleRate_;
    std::int64_t frameSamples_;
    std::int64_t melFeatures_;
    std::int64_t decoderLayers_;
    std::int64_t decoderHidden_;
    std::int64_t blankIdx_;
    std::int64_t maxSymbolsPerFrame_;
    bool seamTimingRealignment_;
    std::int64_t chunkSamples_ = 0;
    std::int64_t rightSamples_ = 0;
    std::int64_t windowSamples_ = 0;
    std::int64_t latencyMs_ = 0;
};

} // namespace korvane
