#pragma once

#include "platform/audio/StreamBytes.h"

#include <cstdint>
#include <optional>
#include <vector>

namespace platform::audio {

// What a FLAC stream's STREAMINFO says and what its first frame says of
// itself. Neither the library nor the format ties the two: a STREAMINFO total
// may understate or overstate the frames that follow it, and one that says
// 48 kHz over frames coded at 16 kHz plays three times too fast.
struct FlacStreamHeader {
    // A metadata block the reader has no use for (tags, a picture, a cue
    // sheet, an application's data): where the byte of its type lies, and
    // that byte with the type made padding, which the library skips unread.
    // The decoder parses every other block it is given, and one damaged
    // block of tags (a comment count of billions) kept it from the audio.
    struct UnusedBlock {
        int64_t typeOffset = 0;
        unsigned char asPadding = 0;
    };

    // Where the STREAMINFO's 64-bit field of rate, channels, bits and total
    // samples lies, and the field itself (big-endian).
    int64_t packedFieldOffset = 0;
    uint64_t packedField = 0;
    // The STREAMINFO's total samples (0: not known).
    int64_t totalSamples = 0;
    uint32_t sampleRate = 0;
    // The rate the first frame's header codes, where it codes one rather
    // than deferring to the STREAMINFO.
    std::optional<uint32_t> firstFrameSampleRate;
    std::vector<UnusedBlock> unusedBlocks;

    // The packed field with the total samples as "not known".
    uint64_t packedFieldWithoutTotal() const;

    // The header of the FLAC stream `read` gives (`length` bytes): a FLAC
    // file past its leading tag, or the packets of FLAC audio in Ogg laid end
    // to end. Nothing when it does not start as a FLAC stream with its
    // STREAMINFO.
    static std::optional<FlacStreamHeader> read(const StreamReader& read, int64_t length);
};

} // namespace platform::audio
