#pragma once

#include "Korvane/Audio/AudioSampleSource.h"

#include <cstdint>
#include <vector>

namespace korvane {

// Reads fixed-length analysis windows from a sample source into one reused
// buffer. When a window starts one step after the previous one, only the
// step's new samples are read and the overlap is shifted in place; the
// content is the same as a full read either way (zeros past the end).
class SegmentationWindowReader {
public:
    SegmentationWindowReader(const AudioSampleSource& source, std::int64_t chunkSize, std::int64_t step);

    // Fills `destination` (chunkSize floats) with the window starting at
    // sample `offset`.
    void populateWindow(float* destination, std::int64_t offset);

private:
    const AudioSampleSource& source_;
    std::int64_t chunkSize_;
    std::int64_t step_;
    std::int64_t sampleCount_;
    std::vector<float> buffer_;
    std::int64_t previousStart_ = 0;
    bool firstWindow_ = true;
};

} // namespace korvane
