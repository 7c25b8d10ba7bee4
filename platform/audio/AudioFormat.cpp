/*
 * Derives sizes, validity and a readable description from a PCM layout. The per-frame size builds
 * on the per-sample size, which depends on the sample type alone.
 */
#include "platform/audio/AudioFormat.h"

#include <cmath>
#include <sstream>

namespace platform::audio {

uint32_t bytesPerSample(CommonFormat format) {
    switch (format) {
    case CommonFormat::pcmFloat32:
        return 4;
    case CommonFormat::pcmFloat64:
        return 8;
    case CommonFormat::pcmInt16:
        return 2;
    case CommonFormat::pcmInt32:
        return 4;
    }
    return 0;
}

// `isfinite` is what stops an infinite rate, which would pass the comparison with 0.
bool AudioFormat::isValid() const {
    return std::isfinite(sampleRate) && sampleRate > 0 && channelCount > 0;
}

uint32_t AudioFormat::bytesPerSample() const {
    // Qualified because the member of the same name hides the free function.
    return audio::bytesPerSample(commonFormat);
}

uint32_t AudioFormat::bytesPerFrame() const {
    if (!interleaved) return bytesPerSample();
    // Multiplied in 64 bits and capped at UINT32_MAX instead of wrapping: 8 bytes times 536870912
    // channels is 2^32, which would wrap to 0. Three interleaved Int16 channels give 6.
    uint64_t bytes = uint64_t{bytesPerSample()} * channelCount;
    return bytes > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(bytes);
}

std::string AudioFormat::description() const {
    const char* type = "Float32";
    switch (commonFormat) {
    case CommonFormat::pcmFloat32:
        type = "Float32";
        break;
    case CommonFormat::pcmFloat64:
        type = "Float64";
        break;
    case CommonFormat::pcmInt16:
        type = "Int16";
        break;
    case CommonFormat::pcmInt32:
        type = "Int32";
        break;
    }
    std::ostringstream out;
    out << sampleRate << " Hz, " << channelCount << " ch, " << type << ", "
        << (interleaved ? "interleaved" : "non-interleaved");
    return out.str();
}

} // namespace platform::audio
