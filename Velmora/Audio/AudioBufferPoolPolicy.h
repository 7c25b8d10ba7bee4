#pragma once

#include "platform/audio/AudioFormat.h"

#include <cstdint>
#include <optional>

namespace velmora {

// Sizes the writer's pool of input buffers: about a quarter second of input
// per buffer, never more than 32 MiB in all.
struct AudioBufferPoolPolicy {
    struct Configuration {
        int64_t bufferCount = 0;
        uint32_t frameCapacity = 0;
        int64_t totalBytes = 0;
        bool operator==(const Configuration&) const = default;
    };

    static uint32_t frameCapacity(double sampleRate);
    static std::optional<Configuration> configuration(double sampleRate, int64_t totalBytesPerFrame);
    static std::optional<Configuration> configuration(const platform::audio::AudioFormat& format);
};

} // namespace velmora
