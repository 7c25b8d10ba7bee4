#pragma once

#include "Korvane/VocabularyBoosting/IndexRange.h"

#include <optional>
#include <string>

namespace korvane {

// The acoustic judgement of one candidate: the term's boosted CTC score per
// token against the transcribed phrase's.
struct CTCMatchResult {
    bool shouldReplace = false;
    // False when there was no tokenizer or the phrase gave no tokens.
    bool comparisonWasPerformed = false;
    // Negative infinity when not computed.
    float originalScore = 0;
    float boostedVocabScore = 0;
    // Each absent when not finite or not computed.
    std::optional<float> rawVocabularyCTCScore;
    std::optional<float> rawOriginalCTCScore;
    std::optional<float> effectiveBoost;
    std::string replacement;
    std::string reason;
    // Frames of the term's best alignment; absent when empty.
    std::optional<IndexRange> acousticFrameRange;
    // Frames of the transcribed span's time; absent without a comparison.
    std::optional<IndexRange> sourceFrameRange;

    bool operator==(const CTCMatchResult&) const = default;
};

} // namespace korvane
