#pragma once

#include <cstdint>
#include <string>

namespace platform::audio {

// How one PCM sample is held in memory.
enum class CommonFormat { pcmFloat32, pcmFloat64, pcmInt16, pcmInt32 };

// The audio files the readers take: rates and channel counts outside these
// are refused at opening. 1 kHz is below any rate real audio is recorded at
// (telephone speech is 8 kHz); 768 kHz and 32 channels are the most the
// sound server, and so the recorder, can deliver. Outside them a header is
// damaged or made up, and its rate would only size buffers or a resampling
// ratio out of all proportion.
inline constexpr double minimumFileSampleRate = 1000;
inline constexpr double maximumFileSampleRate = 768000;
inline constexpr uint32_t maximumFileChannelCount = 32;

// A linear-PCM layout: sample type, rate, channels and whether the channels
// share one buffer (interleaved) or have one buffer each.
struct AudioFormat {
    CommonFormat commonFormat = CommonFormat::pcmFloat32;
    double sampleRate = 0;
    uint32_t channelCount = 0;
    bool interleaved = false;

    bool operator==(const AudioFormat&) const = default;

    // 32-bit float, one buffer per channel: the layout of captured and
    // decoded audio.
    static AudioFormat standard(double sampleRate, uint32_t channelCount) {
        return {CommonFormat::pcmFloat32, sampleRate, channelCount, false};
    }

    // A positive, finite rate and at least one channel.
    bool isValid() const;
    uint32_t bytesPerSample() const;
    // Bytes of one frame within one channel buffer: every channel's sample
    // when interleaved, one sample otherwise.
    uint32_t bytesPerFrame() const;
    // One buffer when interleaved, one per channel otherwise.
    uint32_t channelBufferCount() const { return interleaved ? 1 : channelCount; }
    // For logs and messages, e.g. "48000 Hz, 2 ch, Float32, non-interleaved".
    std::string description() const;
};

uint32_t bytesPerSample(CommonFormat format);

} // namespace platform::audio
