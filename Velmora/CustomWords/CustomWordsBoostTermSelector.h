#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace velmora {

// Picks from the user's vocabulary the terms that sound like some stretch of
// a transcript: both sides become a rough phonetic spelling, and a term
// scores by its edit distance to the closest run of transcript words.
struct CustomWordsBoostTermSelector {
    static constexpr double minimumScore = 0.5;

    struct ScoredTerm {
        std::string term;
        // Between 0 and 1.
        double score = 0;

        bool operator==(const ScoredTerm&) const = default;
    };

    // Every valid, distinct vocabulary entry scoring at least 0.5, best
    // first; equal scores in text order, equal texts in vocabulary order.
    static std::vector<ScoredTerm> rank(std::string_view transcript, const std::vector<std::string>& vocabulary);

    // At most `maximum` valid, distinct vocabulary entries scoring at least
    // 0.5, best first (ties by text).
    static std::vector<std::string> select(std::string_view transcript, const std::vector<std::string>& vocabulary,
                                           std::size_t maximum);

    // The rough phonetic spelling, one user-perceived character per element:
    // case and diacritics folded, only letters and numbers kept, and a few
    // spellings of one sound made equal ("ph" is "f", "qu" is "kw", ...).
    static std::vector<std::string> soundForm(std::string_view text);

    // The maximal runs of letters and numbers.
    static std::vector<std::string> wordRuns(std::string_view text);
};

} // namespace velmora
