#pragma once

#include "Korvane/Shared/ASRConstants.h"
#include "Korvane/Shared/Language.h"

#include <optional>
#include <span>
#include <string_view>

namespace korvane {

// Keeps decoder candidates in the writing system of the requested language.
struct TokenLanguageFilter {
    struct Candidate {
        int tokenId = 0;
        float probability = 0;

        bool operator==(const Candidate&) const = default;
    };

    // Whether every character of the piece, word marks aside, belongs to the
    // script (ASCII digits, space and punctuation and currency signs belong to
    // all three). A piece of word marks only matches every script.
    static bool matches(std::string_view piece, Script script);

    // The candidate of highest logit whose piece matches the script (the
    // earliest on equal logits), with its softmax share among all candidates.
    // Only the first min(ids, logits) candidates count.
    static std::optional<Candidate> filterTopK(std::span<const int> topKIds, std::span<const float> topKLogits,
                                               const TokenVocabulary& vocabulary, Script preferredScript);
};

} // namespace korvane
