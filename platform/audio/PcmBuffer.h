#pragma once

#include "platform/audio/AudioFormat.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

namespace platform::audio {

// One buffer of a PCM buffer's list: its memory and how many of its bytes
// hold valid audio.
struct ChannelBuffer {
    std::byte* data = nullptr;
    uint32_t byteSize = 0;
};

// PCM audio in memory: room for `frameCapacity()` frames of one format, of
// which the first `frameLength()` are valid.
class PcmBuffer {
public:
    // None when the format is not valid or the memory cannot be had.
    static std::unique_ptr<PcmBuffer> make(const AudioFormat& format, uint32_t frameCapacity);

    const AudioFormat& format() const { return format_; }
    uint32_t frameCapacity() const { return frameCapacity_; }
    uint32_t frameLength() const { return frameLength_; }
    // Limited to the capacity; also sets every channel buffer's byte size.
    void setFrameLength(uint32_t frames);

    // The buffer list, one entry per channel or one for interleaved audio.
    // Callers may change the byte sizes; `frameLength()` is left as it is.
    uint32_t channelBufferCount() const { return static_cast<uint32_t>(buffers_.size()); }
    ChannelBuffer& channelBuffer(uint32_t index) { return buffers_.at(index); }
    const ChannelBuffer& channelBuffer(uint32_t index) const { return buffers_.at(index); }
    // Bytes each channel buffer can hold.
    uint32_t channelBufferCapacity() const { return capacityBytes_; }

    // Typed views of channel buffer `index`; null unless the format holds
    // samples of that type. Interleaved samples follow one another by
    // channel within each frame.
    float* floatChannelData(uint32_t index = 0);
    const float* floatChannelData(uint32_t index = 0) const;
    int16_t* int16ChannelData(uint32_t index = 0);
    const int16_t* int16ChannelData(uint32_t index = 0) const;
    int32_t* int32ChannelData(uint32_t index = 0);
    const int32_t* int32ChannelData(uint32_t index = 0) const;

    // Sample `frame` of `channel` as a float in about -1…1 (integers scaled
    // by 1/32768 and 1/2147483648); reads past `frameLength()` are the
    // caller's concern.
    float sample(uint32_t frame, uint32_t channel) const;
    // Stores `value` (integers rounded, scaled and clipped to their range).
    void setSample(uint32_t frame, uint32_t channel, float value);

private:
    PcmBuffer(const AudioFormat& format, uint32_t frameCapacity, uint32_t capacityBytes);
    std::byte* location(uint32_t frame, uint32_t channel) const;

    AudioFormat format_;
    uint32_t frameCapacity_;
    uint32_t frameLength_ = 0;
    uint32_t capacityBytes_;
    std::vector<std::unique_ptr<std::byte[]>> storage_;
    std::vector<ChannelBuffer> buffers_;
};

} // namespace platform::audio
