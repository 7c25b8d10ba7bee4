#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace korvane {

// The geometry a bundle declares for itself in its "config" metadata; every
// size the LS-EEND code uses comes from here, never from the step size.
struct LSEENDMetadata {
    std::int64_t chunkSize = 0;
    float frameDurationSeconds = 0;
    std::int64_t maxSpeakers = 0;
    std::int64_t sampleRate = 0;
    std::int64_t maxNspks = 0;
    std::int64_t hopLength = 0;
    std::int64_t winLength = 0;
    std::int64_t nMels = 0;
    std::int64_t contextSize = 0;
    std::int64_t subsampling = 0;
    std::int64_t convDelay = 0;
    std::int64_t nUnits = 0;
    std::int64_t nHeads = 0;
    std::int64_t encNLayers = 0;
    std::int64_t decNLayers = 0;
    std::int64_t convKernelSize = 0;

    bool operator==(const LSEENDMetadata&) const = default;

    // Mel frames one model call reads: the chunk's frames plus both contexts.
    std::int64_t melFrames() const;
    // The smallest power of two that holds a window (0 for none).
    std::int64_t nFFT() const;
    std::int64_t headDim() const;

    // Reads a JSON object whose keys are the field names or their
    // snake-case spellings; all sixteen are required and other keys are
    // ignored. Throws platform::foundation::JsonDecodingError.
    static LSEENDMetadata decode(std::string_view json);
    // The sixteen fields under their camel-case names.
    std::string encode() const;
};

} // namespace korvane
