#pragma once

#include <cstdint>
#include <optional>

namespace platform::audio {

// Where the audio of a WAV or RF64 file runs to when its data size says
// nothing: a writer that died before it closed the file leaves 0 there, a
// streaming writer 0xFFFFFFFF, and common readers take both as "to the end
// of the file". libsndfile reads the first as no audio at all.
struct WavDataExtent {
    // Where the little-endian size field lies: the data chunk's 32-bit one
    // in a WAV file, the ds64 chunk's 64-bit one in an RF64 file.
    int64_t sizeFieldOffset = 0;
    // 4 or 8.
    int sizeFieldBytes = 4;
    // The bytes from the start of the audio to the end of the file.
    uint64_t dataSize = 0;

    // The extent of the file open at `descriptor` (`fileLength` bytes), read
    // with pread; nothing when it is no WAV or RF64 file, when its data size
    // is a size, or when it cannot be measured. The RIFF stream starts at
    // `start`, past a leading tag; offsets are the file's.
    static std::optional<WavDataExtent> measure(int descriptor, int64_t fileLength, int64_t start = 0);
};

} // namespace platform::audio
