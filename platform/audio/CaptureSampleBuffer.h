#pragma once

#include "platform/audio/AudioFormat.h"
#include "platform/audio/PcmBuffer.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

namespace platform::audio {

// One block of captured audio as a capture source hands it over: the format
// it says the samples are in (absent when it gave none), how many frames it
// holds and their bytes in that format's layout. Without interleaving the
// channels follow one another, each `numSamples()` samples long.
class CaptureSampleBuffer {
public:
    static constexpr int32_t statusSuccess = 0;
    // The destination's format or capacity does not fit the copy.
    static constexpr int32_t statusBufferListMismatch = -1;
    // The bytes hold fewer frames than asked for.
    static constexpr int32_t statusDataTooShort = -2;

    CaptureSampleBuffer(std::optional<AudioFormat> formatDescription, int64_t numSamples, std::vector<std::byte> bytes)
        : formatDescription_(formatDescription), numSamples_(numSamples), bytes_(std::move(bytes)) {}

    const std::optional<AudioFormat>& formatDescription() const { return formatDescription_; }
    int64_t numSamples() const { return numSamples_; }
    const std::vector<std::byte>& bytes() const { return bytes_; }

    // Copies frames 0 to frameCount - 1 into `buffer`'s channel buffers;
    // `buffer` must be in the described format and hold that many frames.
    // Leaves the frame length alone. Answers one of the statuses above.
    int32_t copyPcmData(uint32_t frameCount, PcmBuffer& buffer) const;

private:
    std::optional<AudioFormat> formatDescription_;
    int64_t numSamples_;
    std::vector<std::byte> bytes_;
};

} // namespace platform::audio
