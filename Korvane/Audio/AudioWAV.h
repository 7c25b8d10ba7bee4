#pragma once

#include <cstdint>
#include <span>
#include <vector>

namespace korvane {

// Writes mono float samples as a complete 16-bit PCM WAV file image in
// memory: the canonical 44-byte header, then the samples.
struct AudioWAV {
    // With `normalize`, samples are first divided by the peak magnitude of
    // the finite ones (when it is above 0). Samples at or above 1.0 become
    // 32767 and those at or below -1.0 become -32767; NaN becomes 0. The rate
    // is written truncated to an integer, within 0 to 4294967295 (NaN: 0).
    static std::vector<uint8_t> data(std::span<const float> samples, double sampleRate, bool normalize);
};

} // namespace korvane
