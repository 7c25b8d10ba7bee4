/*
 * Copies the leading frames of a captured block into a PCM buffer, checking format, capacity and
 * byte count first, so a refused copy leaves the destination untouched.
 */
#include "platform/audio/CaptureSampleBuffer.h"

#include <cstring>

namespace platform::audio {

int32_t CaptureSampleBuffer::copyPcmData(uint32_t frameCount, PcmBuffer& buffer) const {
    if (!formatDescription_ || buffer.format() != *formatDescription_ || frameCount > buffer.frameCapacity() ||
        frameCount > numSamples_) {
        return statusBufferListMismatch;
    }
    const AudioFormat& format = *formatDescription_;
    const uint64_t blockBytes = uint64_t(format.bytesPerFrame()) * uint64_t(numSamples_);
    const uint64_t copyBytes = uint64_t(format.bytesPerFrame()) * frameCount;
    const uint32_t blocks = format.channelBufferCount();
    // Blocks start a full numSamples_ apart however few frames are copied: at 4 bytes a frame, 100
    // samples and 2 blocks, 10 frames need 400 + 40 bytes.
    if (blockBytes * (blocks - 1) + copyBytes > bytes_.size()) return statusDataTooShort;
    for (uint32_t index = 0; index < blocks; ++index) {
        if (copyBytes > 0) std::memcpy(buffer.channelBuffer(index).data, bytes_.data() + blockBytes * index, copyBytes);
    }
    return statusSuccess;
}

} // namespace platform::audio
