/*
 * Serves each window from a buffer that still holds the previous one, so a request exactly one
 * step later shifts the overlap down and reads just the tail, while any other offset reloads the
 * whole buffer.
 */
#include "Korvane/Diarizer/Offline/Segmentation/SegmentationWindowReader.h"

#include <algorithm>
#include <cstring>

namespace korvane {

SegmentationWindowReader::SegmentationWindowReader(const AudioSampleSource& source, std::int64_t chunkSize,
                                                   std::int64_t step)
    : source_(source), chunkSize_(chunkSize), step_(step), sampleCount_(source.sampleCount()),
      buffer_(static_cast<std::size_t>(chunkSize), 0.0f) {}

void SegmentationWindowReader::populateWindow(float* destination, std::int64_t offset) {
    float* window = buffer_.data();
    const bool overlaps = step_ < chunkSize_ && !firstWindow_ && offset == previousStart_ + step_;
    if (overlaps) {
        const std::int64_t kept = chunkSize_ - step_;
        // The two ranges overlap when the step is under half the chunk, which memmove allows and
        // memcpy does not.
        std::memmove(window, window + step_, static_cast<std::size_t>(kept) * sizeof(float));
        const std::int64_t newStart = offset + kept;
        // With 10 samples, chunk 8 and step 4, offset 4 gives newStart 8: 2 samples are read and
        // the last 2 slots zeroed.
        const std::int64_t available = std::clamp<std::int64_t>(sampleCount_ - newStart, 0, step_);
        if (available > 0) source_.copySamples(window + kept, newStart, available);
        std::fill(window + kept + available, window + chunkSize_, 0.0f);
    } else {
        const std::int64_t valid = std::max<std::int64_t>(0, std::min(chunkSize_, sampleCount_ - offset));
        if (valid > 0) source_.copySamples(window, offset, valid);
        std::fill(window + valid, window + chunkSize_, 0.0f);
    }
    std::memcpy(destination, window, static_cast<std::size_t>(chunkSize_) * sizeof(float));
    previousStart_ = offset;
    firstWindow_ = false;
}

} // namespace korvane
