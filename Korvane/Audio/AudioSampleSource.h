#pragma once

#include <cstdint>

namespace korvane {

// Random access to the mono 32-bit float samples of one recording, without
// needing them all in memory.
class AudioSampleSource {
public:
    virtual ~AudioSampleSource() = default;

    virtual int64_t sampleCount() const = 0;
    // Copies up to `count` samples from sample `offset` (a negative offset
    // counts as 0) to destination[0…]; out-of-range requests copy fewer or
    // none, and the rest of the destination is left as it was. The
    // destination must hold `count` values.
    virtual void copySamples(float* destination, int64_t offset, int64_t count) const = 0;
};

// How many samples a copy from `offset` writes under the rule above, and from
// which sample it starts.
struct SampleCopyRange {
    int64_t start = 0;
    int64_t count = 0;

    static SampleCopyRange make(int64_t sampleCount, int64_t offset, int64_t count) {
        if (count <= 0 || sampleCount <= 0) return {};
        const int64_t start = offset < 0 ? 0 : offset;
        if (start >= sampleCount) return {};
        return {start, count < sampleCount - start ? count : sampleCount - start};
    }
};

} // namespace korvane
