/*
 * Allocates the memory for PCM audio and moves single samples between it and float. make() checks
 * the format and the size, and the constructor allocates the channel buffers. sample() and
 * setSample() both find their bytes through location(), so one pair of calls serves interleaved
 * and separate channels, while the typed accessors hand out raw pointers for direct work. sample()
 * and setSample() do not check their indexes, so callers keep them below the capacity and the
 * channel count.
 */
#include "platform/audio/PcmBuffer.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <new>

namespace platform::audio {
namespace {

template <typename Integer>
Integer toInteger(float value, double scale) {
    // std::clamp would pass NaN through, and converting NaN to an integer is undefined behaviour.
    // Infinities need no test, as the clamp takes them to a limit.
    if (std::isnan(value)) return 0;
    double scaled = std::nearbyint(static_cast<double>(value) * scale);
    constexpr double lowest = static_cast<double>(std::numeric_limits<Integer>::min());
    constexpr double highest = static_cast<double>(std::numeric_limits<Integer>::max());
    return static_cast<Integer>(std::clamp(scaled, lowest, highest));
}

} // namespace

std::unique_ptr<PcmBuffer> PcmBuffer::make(const AudioFormat& format, uint32_t frameCapacity) {
    if (!format.isValid()) return nullptr;
    // Multiplied in 64 bits, so that a large capacity cannot wrap round and pass the check below
    // with too little memory.
    uint64_t bytes = uint64_t{format.bytesPerFrame()} * frameCapacity;
    if (bytes > UINT32_MAX) return nullptr;
    try {
        return std::unique_ptr<PcmBuffer>(new PcmBuffer(format, frameCapacity, static_cast<uint32_t>(bytes)));
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
}

PcmBuffer::PcmBuffer(const AudioFormat& format, uint32_t frameCapacity, uint32_t capacityBytes)
    : format_(format), frameCapacity_(frameCapacity), capacityBytes_(capacityBytes) {
    // storage_ owns the arrays and buffers_ borrows their addresses, which stay put when either
    // vector grows. A capacity of 0 still gets one byte.
    for (uint32_t index = 0; index < format.channelBufferCount(); ++index) {
        // Zeroed, so that pages are really there before audio arrives.
        storage_.push_back(std::unique_ptr<std::byte[]>(new std::byte[std::max<uint32_t>(capacityBytes, 1)]()));
        buffers_.push_back({storage_.back().get(), 0});
    }
}

void PcmBuffer::setFrameLength(uint32_t frames) {
    frameLength_ = std::min(frames, frameCapacity_);
    // Cannot overflow, because make() held the byte size of the full capacity within 32 bits. Byte
    // sizes that callers set themselves are overwritten.
    for (auto& buffer : buffers_) buffer.byteSize = frameLength_ * format_.bytesPerFrame();
}

float* PcmBuffer::floatChannelData(uint32_t index) {
    if (format_.commonFormat != CommonFormat::pcmFloat32 || index >= buffers_.size()) return nullptr;
    return reinterpret_cast<float*>(buffers_[index].data);
}

const float* PcmBuffer::floatChannelData(uint32_t index) const {
    return const_cast<PcmBuffer*>(this)->floatChannelData(index);
}

int16_t* PcmBuffer::int16ChannelData(uint32_t index) {
    if (format_.commonFormat != CommonFormat::pcmInt16 || index >= buffers_.size()) return nullptr;
    return reinterpret_cast<int16_t*>(buffers_[index].data);
}

const int16_t* PcmBuffer::int16ChannelData(uint32_t index) const {
    return const_cast<PcmBuffer*>(this)->int16ChannelData(index);
}

int32_t* PcmBuffer::int32ChannelData(uint32_t index) {
    if (format_.commonFormat != CommonFormat::pcmInt32 || index >= buffers_.size()) return nullptr;
    return reinterpret_cast<int32_t*>(buffers_[index].data);
}

const int32_t* PcmBuffer::int32ChannelData(uint32_t index) const {
    return const_cast<PcmBuffer*>(this)->int32ChannelData(index);
}

// For 16-bit stereo, frame 3 of channel 1 lies at byte (3 * 2 + 1) * 2 = 14 of the one interleaved
// buffer, or at byte 3 * 2 = 6 of buffer 1 when the channels are separate.
std::byte* PcmBuffer::location(uint32_t frame, uint32_t channel) const {
    uint32_t size = format_.bytesPerSample();
    if (format_.interleaved) return buffers_[0].data + (uint64_t{frame} * format_.channelCount + channel) * size;
    return buffers_[channel].data + uint64_t{frame} * size;
}

float PcmBuffer::sample(uint32_t frame, uint32_t channel) const {
    const std::byte* at = location(frame, channel);
    switch (format_.commonFormat) {
    case CommonFormat::pcmFloat32: {
        float value;
        std::memcpy(&value, at, sizeof value);
        return value;
    }
    case CommonFormat::pcmFloat64: {
        double value;
        std::memcpy(&value, at, sizeof value);
        return static_cast<float>(value);
    }
    case CommonFormat::pcmInt16: {
        int16_t value;
        std::memcpy(&value, at, sizeof value);
        return static_cast<float>(value) * (1.0f / 32768.0f);
    }
    case CommonFormat::pcmInt32: {
        int32_t value;
        std::memcpy(&value, at, sizeof value);
        return static_cast<float>(static_cast<double>(value) * (1.0 / 2147483648.0));
    }
    }
    return 0;
}

void PcmBuffer::setSample(uint32_t frame, uint32_t channel, float value) {
    std::byte* at = location(frame, channel);
    switch (format_.commonFormat) {
    case CommonFormat::pcmFloat32:
        std::memcpy(at, &value, sizeof value);
        break;
    case CommonFormat::pcmFloat64: {
        double wide = value;
        std::memcpy(at, &wide, sizeof wide);
        break;
    }
    case CommonFormat::pcmInt16: {
        int16_t stored = toInteger<int16_t>(value, 32768.0);
        std::memcpy(at, &stored, sizeof stored);
        break;
    }
    case CommonFormat::pcmInt32: {
        int32_t stored = toInteger<int32_t>(value, 2147483648.0);
        std::memcpy(at, &stored, sizeof stored);
        break;
    }
    }
}

} // namespace platform::audio
