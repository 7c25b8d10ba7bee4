/*
 * Copies a range of samples held in memory to the caller, with the range settled by
 * SampleCopyRange.
 */
#include "Korvane/Audio/ArrayAudioSampleSource.h"

#include <cstring>

namespace korvane {

void ArrayAudioSampleSource::copySamples(float* destination, int64_t offset, int64_t count) const {
    const auto range = SampleCopyRange::make(sampleCount(), offset, count);
    // An empty range leaves the destination untouched.
    if (range.count == 0) return;
    std::memmove(destination, samples_.data() + range.start, static_cast<size_t>(range.count) * sizeof(float));
}

} // namespace korvane
