#pragma once

#include "platform/audio/AudioChunkWalk.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

namespace korvane {

// Where the samples of a WAV file lie that can be used without decoding:
// mono, signed 16-bit little-endian PCM at exactly the wanted rate.
struct PcmWavLayout {
    // Byte offset of the first sample: the start of the "data" chunk's payload.
    int64_t dataOffset = 0;
    // 16-bit samples available from `dataOffset`, cut to what the bytes hold.
    int64_t sampleCount = 0;

    bool operator==(const PcmWavLayout&) const = default;

    // Reads up to `into.size()` bytes of a file from byte `offset` into
    // `into`; gives how many it read, fewer only at the file's end.
    using ByteReader = platform::audio::AudioChunkWalk::ByteReader;

    // None unless `data` (a whole file) is a RIFF/WAVE file that leaves no
    // doubt what it holds: exactly one "fmt " chunk, before exactly one
    // "data" chunk, saying plain PCM (or the extensible header's PCM
    // sub-format) in one channel of 16 bits at `sampleRate`. Where the
    // samples end is judged as the audio-file reader judges it
    // (platform::audio::AudioChunkWalk): a data size of 0 or 0xFFFFFFFF is a
    // writer's placeholder (one that died before it could close the file
    // writes 0), and one that lags behind samples written after it is read
    // past, both to the end of the file.
    static std::optional<PcmWavLayout> parse(std::span<const std::byte> data, int64_t sampleRate);
    // The same for a file of `fileSize` bytes read through `read`, which is
    // asked only for chunk headers and the format, never for the samples.
    static std::optional<PcmWavLayout> parse(const ByteReader& read, uint64_t fileSize, int64_t sampleRate);
};

} // namespace korvane
