#pragma once

#include "Velmora/Domain/TranscriptionResult.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace velmora {

// One language segment of a recording with what its transcription produced.
struct TranscribedLanguageSegment {
    std::string localeIdentifier;
    int64_t startFrame = 0;
    int64_t endFrame = 0;
    TranscriptionResult result;

    bool operator==(const TranscribedLanguageSegment&) const = default;
};

// The transcribed segments of one recording in recording order, combined
// into one transcript and one result.
struct ManualLanguageTranscriptionBatch {
    std::vector<TranscribedLanguageSegment> segments;

    // The segments' texts joined with punctuation-aware spacing.
    std::string rawTranscript() const;
    // None without segments. Otherwise the joined text with the first
    // segment's engine, the fallback reasons as "<locale>: <reason>" joined
    // with " | ", and the language decision of a single segment.
    std::optional<TranscriptionResult> aggregateResult() const;

    bool operator==(const ManualLanguageTranscriptionBatch&) const = default;
};

} // namespace velmora
