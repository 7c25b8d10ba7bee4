/*
 * Checks the text and lookup helpers behind candidate search with tables of inputs: joining the
 * token ranges of a word span, the two stopword sets, and the word-start prefix of a token piece.
 * The tests share no state and need no tokenizer, audio or rescorer object.
 */
#include "Korvane/VocabularyBoosting/VocabularyRescorer.h"
#include "Korvane/VocabularyBoosting/WordBoundary.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace {

using korvane::IndexRange;
using korvane::VocabularyRescorer;
using WordTiming = VocabularyRescorer::WordTiming;

// A joined range runs from the first word's start to the last word's exclusive end. Words 2 and 3
// hold {3, 4} and {4, 6}, which touch at 4 and give {3, 6}. Word 4 starts at 7, so token 6 lies in
// between and the join is refused.
TEST(RescorerCandidatesTest, TokenRangeJoinsOnlyConsecutiveWordsWithTouchingTokens) {
    const std::vector<WordTiming> words = {
        {"we", 0.0, 0.2, IndexRange{0, 1}, std::nullopt},     {"use", 0.2, 0.4, IndexRange{1, 3}, std::nullopt},
        {"new", 0.4, 0.6, IndexRange{3, 4}, std::nullopt},    {"york", 0.6, 0.8, IndexRange{4, 6}, std::nullopt},
        {"city", 0.8, 1.0, IndexRange{7, 8}, std::nullopt},   {"now", 1.0, 1.2, std::nullopt, std::nullopt},
        {"later", 1.2, 1.4, IndexRange{9, 10}, std::nullopt},
    };
    struct Case {
        std::vector<int> indices;
        std::optional<IndexRange> expected;
    };
    const std::vector<Case> cases = {
        {{2}, IndexRange{3, 4}},    {{0, 1, 2, 3}, IndexRange{0, 6}},
        {{2, 3}, IndexRange{3, 6}}, {{1, 3}, std::nullopt}, // not consecutive, even though both have ranges
        {{3, 4}, std::nullopt},                             // a token between york and city
        {{3, 2}, std::nullopt},                             // descending
        {{5}, std::nullopt},                                // the first word has no range
        {{4, 5}, std::nullopt},                             // a later word has none
        {{}, std::nullopt},         {{6, 7}, std::nullopt}, // past the end
        {{-1, 0}, std::nullopt},
    };
    // The cases have no names, so the index list is spelled out for the failure message.
    for (const Case& c : cases) {
        std::string label;
        for (int index : c.indices) label += std::to_string(index) + " ";
        EXPECT_EQ(VocabularyRescorer::tokenRange(c.indices, words), c.expected) << label;
    }
}

TEST(RescorerCandidatesTest, StopwordSetsKeepFunctionWordsAndOnlyTheLargerKeepsVerbsAndAdverbs) {
    const auto& stopwords = VocabularyRescorer::stopwords();
    const auto& multiWord = VocabularyRescorer::multiWordStopwords();
    EXPECT_EQ(stopwords.size(), 122u);
    // With the subset check at the end, the sizes mean that 39 words are in the larger set alone.
    // Adding or removing a word means changing these counts too.
    EXPECT_EQ(multiWord.size(), 83u);
    for (const char* word : {"the", "a", "for", "between", "i", "those", "how"}) {
        EXPECT_TRUE(stopwords.contains(word)) << word;
        EXPECT_TRUE(multiWord.contains(word)) << word;
    }
    for (const char* word : {"went", "thought", "just", "new", "last"}) {
        EXPECT_TRUE(stopwords.contains(word)) << word;
        EXPECT_FALSE(multiWord.contains(word)) << word;
    }
    // Lookup is by exact text: "The" is missed although "the" is in the set, so words have to be
    // in lower case beforehand.
    for (const char* word : {"The", "kubernetes", "", "not"}) EXPECT_FALSE(stopwords.contains(word)) << word;
    for (const std::string& word : multiWord) EXPECT_TRUE(stopwords.contains(word)) << word;
}

TEST(RescorerCandidatesTest, WordBoundaryPrefixIsOneLeadingMarkOrSpace) {
    struct Case {
        std::string piece;
        bool boundary;
        std::string stripped;
    };
    // At most one mark or space is removed, so the second of two stays in the text.
    const std::vector<Case> cases = {
        {"\u2581ab", true, "ab"},
        {"\u2581\u2581ab", true, "\u2581ab"},
        {" ab", true, "ab"},
        {"  ab", true, " ab"},
        {"ab", false, "ab"},
        {"a\u2581b", false, "a\u2581b"},
        {"", false, ""},
        {"\u2581", true, ""},
        // A space that carries a combining mark is a character of its own.
        {" \u0301a", false, " \u0301a"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(korvane::isWordBoundary(c.piece), c.boundary) << c.piece;
        // The two functions have to agree: the text changes exactly in the cases that report a
        // boundary.
        EXPECT_EQ(korvane::stripWordBoundaryPrefix(c.piece), c.stripped) << c.piece;
    }
}

} // namespace
