#include "Korvane/Audio/PcmWavLayout.h"

#include "platform/audio/AudioChunkWalk.h"

#include <algorithm>
#include <cstring>

namespace korvane {

using platform::audio::AudioChunkWalk;

std::optional<PcmWavLayout> PcmWavLayout::parse(std::span<const std::byte> data, int64_t sampleRate) {
    const ByteReader read = [data](uint64_t offset, std::span<std::byte> into) -> size_t {
        if (offset >= data.size()) return 0;
        const size_t count = std::min<uint64_t>(into.size(), data.size() - offset);
        std::memcpy(into.data(), data.data() + offset, count);
        return count;
    };
    return parse(read, data.size(), sampleRate);
}

std::optional<PcmWavLayout> PcmWavLayout::parse(const ByteReader& read, uint64_t fileSize, int64_t sampleRate) {
    constexpr uint64_t smallestFile = 20;
    if (fileSize < smallestFile || fileSize > static_cast<uint64_t>(INT64_MAX)) return std::nullopt;
    // The one walk the audio-file reader makes too, so that both take the
    // same bytes for the samples.
    const auto walk = AudioChunkWalk::walk(read, static_cast<int64_t>(fileSize));
    if (!walk || walk->container() != AudioChunkWalk::Container::riff || !walk->audioChunk() || !walk->format()) {
        return std::nullopt;
    }
    // A second format or a second block of samples leaves it open which
    // one is meant, and a format after the samples came too late.
    if (walk->countBeforeAudio("fmt ") != 1 || walk->countAfterAudio("fmt ") != 0 ||
        walk->countAfterAudio("data") != 0) {
        return std::nullopt;
    }
    const auto& format = *walk->format();
    if (format.encoding != AudioChunkWalk::Format::Encoding::integer || format.channels != 1 ||
        format.bitsPerSample != 16 || format.sampleRate != static_cast<double>(sampleRate)) {
        return std::nullopt;
    }
    return PcmWavLayout{walk->audioStart(), (walk->audioEnd() - walk->audioStart()) / 2};
}

} // namespace korvane
