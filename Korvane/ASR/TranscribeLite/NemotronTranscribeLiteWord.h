#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace korvane {

// One recognized word and the time its first token was emitted.
struct NemotronTranscribeLiteWord {
    std::string text;
    // Seconds from the start of the audio.
    double start = 0;
    // Absent after plain transcription.
    std::optional<std::int64_t> speaker;

    // Plain double comparison: a NaN start matches nothing.
    friend bool operator==(const NemotronTranscribeLiteWord&, const NemotronTranscribeLiteWord&) = default;
};

} // namespace korvane
