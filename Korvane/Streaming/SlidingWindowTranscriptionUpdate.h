#pragma once

#include "Korvane/ASR/TokenTiming.h"
#include "Korvane/VocabularyBoosting/VocabularyRescorer.h"

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace korvane {

// What the sliding-window recognizer publishes for every processed window.
struct SlidingWindowTranscriptionUpdate {
    // The window's text (rescored when vocabulary boosting ran), as it was
    // before any mid-word join.
    std::string text;
    // The volatile text before this window was promoted to confirmed text.
    bool isConfirmed = false;
    float confidence = 0;
    std::chrono::system_clock::time_point timestamp;
    // "<unk>" tokens included.
    std::vector<std::int64_t> tokenIds;
    std::vector<TokenTiming> tokenTimings;
    // Present, possibly empty, when vocabulary boosting ran.
    std::optional<std::vector<std::string>> ctcDetectedTerms;
    // Absent when no term was applied.
    std::optional<std::vector<std::string>> ctcAppliedTerms;
    std::optional<std::vector<VocabularyRescorer::RescoringResult>> ctcReplacements;
    // The recognizer's whole transcripts after this update.
    std::string confirmedTranscript;
    std::string volatileTranscript;

    // The token text of each timing, in order.
    std::vector<std::string> tokens() const;

    bool operator==(const SlidingWindowTranscriptionUpdate&) const = default;
};

} // namespace korvane
