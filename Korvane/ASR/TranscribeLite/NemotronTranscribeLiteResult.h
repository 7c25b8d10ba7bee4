#pragma once

#include "Korvane/ASR/TranscribeLite/NemotronTranscribeLiteWord.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace korvane {

// The words of one recording with its duration and the time each step took.
// Text, turns and the real-time factor are derived on every read.
struct NemotronTranscribeLiteResult {
    // Wall-clock seconds.
    struct Timings {
        double encoderSeconds = 0;
        double ctcSeconds = 0;
        // Absent after plain transcription.
        std::optional<double> diarizerSeconds;
        double totalSeconds = 0;

        friend bool operator==(const Timings&, const Timings&) = default;
    };

    // A run of consecutive words of one speaker.
    struct Turn {
        std::optional<std::int64_t> speaker;
        double start = 0;
        std::vector<NemotronTranscribeLiteWord> words;

        // The words joined with one space.
        std::string text() const;
        friend bool operator==(const Turn&, const Turn&) = default;
    };

    std::vector<NemotronTranscribeLiteWord> words;
    // Samples / 16000.
    double durationSeconds = 0;
    Timings timings;

    // The words joined with one space; "" without words.
    std::string text() const;
    // Consecutive words with the speaker of the turn's first word form one
    // turn; words without speakers make one turn.
    std::vector<Turn> turns() const;
    // Audio seconds per second of work; 0 when no time was measured.
    double rtfx() const;
};

} // namespace korvane
