#pragma once

#include "platform/audio/StreamBytes.h"

#include <cstdint>
#include <optional>

namespace platform::audio {

// Where the frames of an MPEG audio stream change their rate or channels:
// files joined end to end (a 16 kHz mono recording and a 44.1 kHz stereo
// one) play on, but the decoder ends the audio at the first frame of
// another format, as if the file ended there.
struct Mp3FormatChange {
    // Samples per channel before the first frame of the new format.
    int64_t framesBefore = 0;
    uint32_t sampleRate = 0;
    uint32_t channels = 0;
    uint32_t newSampleRate = 0;
    uint32_t newChannels = 0;

    // The first change in the stream `read` gives (`length` bytes, the file
    // past its leading tags), walking frame by frame from its first frame,
    // over ID3v2 tags between joined files and past bytes that are no
    // frames; a new format counts only where three frames of it follow one
    // another (or the stream ends), as bytes of audio data can look like one
    // frame header. Nothing where every frame is of one format, or the
    // stream does not start with a frame.
    static std::optional<Mp3FormatChange> find(const StreamReader& read, int64_t length);
};

} // namespace platform::audio
