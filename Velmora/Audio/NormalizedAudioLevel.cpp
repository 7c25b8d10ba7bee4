/*
 * Turns one buffer of float samples into a level between 0 and 1.
 */
#include "Velmora/Audio/NormalizedAudioLevel.h"

#include <algorithm>
#include <cmath>

namespace velmora {

float normalizedAudioLevel(const platform::audio::PcmBuffer& buffer) {
    const float* samples = buffer.floatChannelData(0);
    uint32_t frames = buffer.frameLength();
    if (!samples || frames == 0) return 0;
    uint32_t stride = buffer.format().interleaved ? buffer.format().channelCount : 1;
    float sum = 0;
    for (uint32_t i = 0; i < frames; ++i) {
        float sample = samples[size_t{i} * stride];
        sum += sample * sample;
    }
    float rms = std::sqrt(sum / static_cast<float>(frames));
    // An RMS of 0.1 is -20 dB, so (-20 + 60) / 60 gives about 0.67; the floor keeps log10 from
    // zero.
    float level = (20.0f * std::log10(std::max(rms, 0.000001f)) + 60.0f) / 60.0f;
    // Written negated so that NaN also gives 0.
    if (!(level > 0)) return 0;
    return std::min(level, 1.0f);
}

} // namespace velmora
