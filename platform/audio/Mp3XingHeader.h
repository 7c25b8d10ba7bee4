#pragma once

#include "platform/audio/StreamBytes.h"

#include <cstdint>
#include <optional>

namespace platform::audio {

// The Xing (or Info) tag an MP3 encoder writes in place of the audio of a
// file's first frame: flags, then the number of frames the file holds.
// Nothing ties that count to the frames that follow it: a writer that died
// before going back to it leaves a count of 1 over seconds of audio, and a
// count of 0xFFFFFFFF claims days.
struct Mp3XingHeader {
    // Where the tag's four flag bytes lie (big-endian).
    int64_t flagsOffset = 0;
    uint32_t flags = 0;
    // Where the frame count lies and what it says, where the flags say it
    // is there.
    int64_t frameCountOffset = 0;
    std::optional<uint32_t> frameCount;
    // Samples per channel in each frame of the file (1152 or 576).
    uint32_t samplesPerFrame = 0;

    // The tag of the MP3 stream `read` gives (`length` bytes, the file past
    // its leading tags): nothing when it does not start with a Layer III
    // frame holding one.
    static std::optional<Mp3XingHeader> read(const StreamReader& read, int64_t length);
};

} // namespace platform::audio
