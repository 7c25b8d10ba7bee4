#pragma once

#include <cstdint>
#include <optional>

namespace platform::audio {

// Where the audio of a CAF file really ends, when its data chunk's size
// says otherwise. A recording cut off by a power loss, or written by a
// streaming writer, leaves a data chunk whose size is -1 ("to the end of the
// file"), reaches past the end of a file cut short, or lags behind the audio
// appended after it; the audio library then refuses the file or reads less
// than it holds. Only files with packets of one size (linear PCM and its
// kin) are measured: the extent of variable packets is known only from a
// packet table, which such a file lacks.
struct CafDataExtent {
    // Where the data chunk's 8-byte size field lies.
    int64_t sizeFieldOffset = 0;
    // The size that describes the whole packets present, edit count included.
    int64_t chunkSize = 0;
    // Where those packets end: nothing after it belongs to the audio.
    int64_t end = 0;

    // The extent of the CAF file open at `descriptor` (`fileLength` bytes),
    // read with pread; nothing when the file is no CAF, when its data
    // chunk's size is right (it ends the file, or chunks that end the file
    // follow it: `chunksEndAtFileEnd`), or when the file cannot
    // be measured, which leaves it to the audio library's judgement. The
    // CAF stream starts at `start`, past a leading tag; offsets are the
    // file's.
    static std::optional<CafDataExtent> measure(int descriptor, int64_t fileLength, int64_t start = 0);
};

} // namespace platform::audio
