#pragma once

namespace korvane {

// One speech region of the FSMN detector, in milliseconds from the start of
// the audio.
struct FsmnVadSegment {
    int startMs = 0;
    int endMs = 0;

    bool operator==(const FsmnVadSegment&) const = default;
};

} // namespace korvane
