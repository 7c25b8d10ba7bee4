/*
 * Supplies two aids for choosing candidates: joining the token ranges of a run of words into one
 * range, and the sets of common words for single words and for phrases. The phrase set is derived
 * from the single-word set, so a change to the latter reaches both.
 */
#include "Korvane/VocabularyBoosting/VocabularyRescorer.h"

namespace korvane {

// Joins half-open ranges: words 4 and 5 with tokens [10, 12) and [12, 15) give [10, 15). If any
// word is out of bounds, out of order, repeated or without tokens, there is no result at all
// rather than a partial one.
std::optional<IndexRange> VocabularyRescorer::tokenRange(const std::vector<int>& wordIndices,
                                                         const std::vector<WordTiming>& wordTimings) {
    if (wordIndices.empty()) return std::nullopt;
    auto wordAt = [&](int index) -> const WordTiming* {
        if (index < 0 || static_cast<std::size_t>(index) >= wordTimings.size()) return nullptr;
        return &wordTimings[static_cast<std::size_t>(index)];
    };
    // Every index is checked up front, so the pointers dereferenced below cannot be null.
    for (int index : wordIndices) {
        if (wordAt(index) == nullptr) return std::nullopt;
    }
    const WordTiming& first = *wordAt(wordIndices.front());
    if (!first.tokenRange) return std::nullopt;
    IndexRange joined = *first.tokenRange;
    for (std::size_t position = 1; position < wordIndices.size(); ++position) {
        // The words must follow each other and so must their tokens, or the
        // range would take in tokens of words that are not replaced.
        if (wordIndices[position] != wordIndices[position - 1] + 1) return std::nullopt;
        const std::optional<IndexRange>& range = wordAt(wordIndices[position])->tokenRange;
        if (!range || range->lowerBound != joined.upperBound) return std::nullopt;
        joined.upperBound = range->upperBound;
    }
    return joined;
}

const VocabularyRescorer::StringSet& VocabularyRescorer::stopwords() {
    // Built once on the first call and shared afterwards, so the returned reference stays valid.
    // Entries are lowercase single words, and new ones should keep that form.
    static const StringSet words{
        "a",     "an",      "the",   "some",  "any",  "no",    "every", "each",  "all",   "and",    "or",      "but",
        "so",    "if",      "then",  "than",  "as",   "in",    "on",    "at",    "to",    "for",    "of",      "with",
        "by",    "from",    "up",    "down",  "out",  "about", "into",  "over",  "after", "before", "between", "under",
        "is",    "are",     "was",   "were",  "be",   "been",  "being", "am",    "have",  "has",    "had",     "do",
        "does",  "did",     "will",  "would", "can",  "could", "go",    "goes",  "went",  "come",   "comes",   "came",
        "get",   "got",     "take",  "took",  "make", "made",  "say",   "said",  "see",   "saw",    "know",    "knew",
        "think", "thought", "i",     "you",   "he",   "she",   "it",    "we",    "they",  "me",     "him",     "her",
        "us",    "them",    "my",    "your",  "his",  "its",   "our",   "their", "this",  "that",   "these",   "those",
        "who",   "what",    "which", "where", "when", "how",   "why",   "just",  "also",  "only",   "even",    "still",
        "now",   "here",    "there", "very",  "well", "back",  "way",   "own",   "new",   "old",    "good",    "great",
        "first", "last",
    };
    return words;
}

const VocabularyRescorer::StringSet& VocabularyRescorer::multiWordStopwords() {
    // Inside a phrase, verbs and adverbs often belong to a term ("Get Out",
    // "New York"), so only the function words raise the bar there.
    static const StringSet words = [] {
        // These entries are subtracted from the general list. A word added to stopwords() also
        // counts inside phrases unless it is listed here too.
        static const StringSet excluded{
            "go",   "goes", "went", "come", "comes", "came", "get",   "got",   "take",  "took",
            "make", "made", "say",  "said", "see",   "saw",  "know",  "knew",  "think", "thought",
            "just", "also", "only", "even", "still", "now",  "here",  "there", "very",  "well",
            "back", "way",  "own",  "new",  "old",   "good", "great", "first", "last",
        };
        StringSet kept;
        // Calling stopwords() inside the initializer makes sure the general set exists before this
        // one is filled from it.
        for (const std::string& word : stopwords()) {
            if (!excluded.contains(word)) kept.insert(word);
        }
        return kept;
    }();
    return words;
}

} // namespace korvane
