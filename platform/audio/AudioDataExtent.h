#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>

namespace platform::audio {

// Where the samples of a file of uncompressed audio in chunks (CAF, WAV,
// RF64, BW64, AIFF) may lie, judged from its bytes alone, so that whoever
// read it can tell whether the reading gave every frame the file holds. The
// data chunk's size is trusted as the audio-file reader trusts it
// (AudioChunkWalk): where it ends at the file's end, where what follows it
// chains to the file's end or leaves no more than a trailing tag; a size the
// format calls unknown, one that lags behind samples written after it, or
// one past the end of a file cut short leaves the samples running to the
// file's end.
struct AudioDataExtent {
    // The first byte of the samples.
    int64_t start = 0;
    // Where they may end: nothing after it can be audio.
    int64_t end = 0;
    // The bytes of one frame, every channel's sample.
    int64_t bytesPerFrame = 0;
    // Whether the data chunk's size says where the samples end.
    bool declaredSizeHolds = false;

    // The whole frames from `start` to `end`.
    int64_t frames() const { return (end - start) / bytesPerFrame; }

    // The extent of the file at `path`, opened only when it is a regular
    // file (a symbolic link is followed to one), so that a FIFO is never
    // waited on. Nothing for a file of another container, of audio whose
    // frames are not all of one size (compressed audio), or whose chunks up
    // to its samples cannot be read.
    static std::optional<AudioDataExtent> measure(const std::filesystem::path& path);
    // The same for the file open at `descriptor`, `fileLength` bytes long,
    // read with pread. Its chunks start past the ID3v2 tags the audio-file
    // reader skips, as there; `start` and `end` are offsets of the file.
    static std::optional<AudioDataExtent> measure(int descriptor, int64_t fileLength);

    // Whether `framesRead` frames, read from the file at `path` to its end,
    // are every frame its bytes may hold: only then may a reading that gave
    // little be taken for all there is (and a recording be let go). Never
    // for compressed audio or audio whose extent cannot be measured, which
    // may hold minutes behind a short read.
    static bool accountsForEveryFrame(const std::filesystem::path& path, int64_t framesRead);
};

} // namespace platform::audio
