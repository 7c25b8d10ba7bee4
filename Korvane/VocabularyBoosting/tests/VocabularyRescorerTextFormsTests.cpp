#include "Korvane/VocabularyBoosting/CustomVocabularyContext.h"
#include "Korvane/VocabularyBoosting/VocabularyRescorer.h"

#include <gtest/gtest.h>

#include <optional>
#include <ostream>
#include <string>
#include <vector>

namespace korvane {

void PrintTo(const IndexRange& range, std::ostream* stream) {
    *stream << range.lowerBound << "..<" << range.upperBound;
}

void PrintTo(const NormalizedForm& form, std::ostream* stream) {
    *stream << '"' << form.normalized << "\" " << form.wordCount << " word(s), alias "
            << form.matchedAlias.value_or("(none)");
}

} // namespace korvane

namespace {

using korvane::CustomVocabularyContext;
using korvane::CustomVocabularyTerm;
using korvane::IndexRange;
using korvane::NormalizedForm;
using korvane::TermFormKey;
using korvane::VocabularyRescorer;
using Ranges = std::vector<std::optional<IndexRange>>;

TEST(RescorerTextFormsTest, ComparisonFormKeepsLettersMarksNumbersApostrophesAndHyphens) {
    struct Case {
        std::string text;
        std::string expected;
    };
    const std::vector<Case> cases = {
        {"  Hello,   World! ", "hello world"},
        {"Rock-'n'-Roll", "rock-'n'-roll"},
        {"e.g.", "eg"},
        {"don\u2019t", "dont"},
        {"don't", "don't"},
        {"a\tb\nc", "a b c"},
        {"a\r\nb", "a b"},     // the carriage return is dropped, the line feed separates
        {"a\u00A0b", "ab"},    // a no-break space joins like punctuation
        {"a \u2003 b", "a b"}, // so does an em space between real separators
        {"", ""},
        {"?!... ,;", ""},
        {"\u00C9COLE Na\u0308ive 42\u00BD", "\u00E9cole na\u0308ive 42\u00BD"},
        {"\xFF"
         "abc",
         "abc"}, // a broken byte is no letter
    };
    for (const Case& c : cases) EXPECT_EQ(VocabularyRescorer::normalizeForSimilarity(c.text), c.expected) << c.text;
}

TEST(RescorerTextFormsTest, SimilarityIsOneMinusEditDistanceOverTheLongerCharacterCount) {
    struct Case {
        std::string first;
        std::string second;
        float expected;
    };
    const std::vector<Case> cases = {
        {"", "", 1.0f},
        {"abc", "", 0.0f},
        {"ABC", "abc", 1.0f},
        {"Kitten", "kitchen", 1.0f - 2.0f / 7.0f},
        {"flaw", "lawn", 0.5f},
        {"hello", "hello!", 1.0f - 1.0f / 6.0f},
        // Characters, not bytes: one accented letter is one edit of four.
        {"caf\u00E9", "cafe", 0.75f},
        // Canonically equivalent spellings are the same characters.
        {"caf\u00E9", "cafe\u0301", 1.0f},
    };
    for (const Case& c : cases) {
        EXPECT_FLOAT_EQ(VocabularyRescorer::stringSimilarity(c.first, c.second), c.expected)
            << c.first << " / " << c.second;
    }
    EXPECT_NEAR(VocabularyRescorer::stringSimilarity("Kitten", "kitchen"), 0.7143f, 0.0001f);
}

TEST(RescorerTextFormsTest, TermFormsComeFirstAndRepeatedFormsAddNothing) {
    EXPECT_EQ(VocabularyRescorer::normalizedForms("Foo Bar", {"foo-bar", "FOO BAR"}),
              (std::vector<NormalizedForm>{{"foo bar", 2, std::nullopt}, {"foo-bar", 1, "foo-bar"}}));
    // A term with nothing comparable in its text is known by its aliases.
    EXPECT_EQ(VocabularyRescorer::normalizedForms("!!!", {"bang bang", ""}),
              (std::vector<NormalizedForm>{{"bang bang", 2, "bang bang"}}));
}

TEST(RescorerTextFormsTest, TermsThatDifferOnlyInCaseShareTheirAliases) {
    CustomVocabularyContext vocabulary;
    vocabulary.terms = {CustomVocabularyTerm("iPhone", std::nullopt, std::vector<std::string>{"eye phone"}),
                        CustomVocabularyTerm("IPHONE"), CustomVocabularyTerm("Kubernetes")};
    const VocabularyRescorer::TermForms forms = VocabularyRescorer::prepareNormalizedForms(vocabulary);
    const std::vector<NormalizedForm> iphoneForms = {{"iphone", 1, std::nullopt}, {"eye phone", 2, "eye phone"}};
    ASSERT_EQ(forms.size(), 3u);
    EXPECT_EQ(forms.at(TermFormKey{"iPhone", {"eye phone"}}), iphoneForms);
    EXPECT_EQ(forms.at(TermFormKey{"IPHONE", {}}), iphoneForms);
    EXPECT_EQ(forms.at(TermFormKey{"Kubernetes", {}}), (std::vector<NormalizedForm>{{"kubernetes", 1, std::nullopt}}));
    EXPECT_TRUE(VocabularyRescorer::prepareNormalizedForms(CustomVocabularyContext{}).empty());
}

TEST(RescorerTextFormsTest, CapitalOfTheOriginalCarriesOverToALowerCaseReplacement) {
    struct Case {
        std::string original;
        std::string replacement;
        std::string expected;
    };
    const std::vector<Case> cases = {
        {"Hello", "world", "World"},
        {"hello", "world", "world"},
        {"Hello", "iPhone", "IPhone"},
        {"Hello", "\u00DFtra\u00DFe", "SStra\u00DFe"}, // the capital may be longer than one character
        {"Hello", "World", "World"},
        {"Hello", "42nd", "42nd"},
        {"\u00C9cole", "\u00E9t\u00E9", "\u00C9t\u00E9"},
        {"", "world", "world"},
        {"Hello", "", ""},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(VocabularyRescorer::preserveCapitalization(c.original, c.replacement), c.expected)
            << c.original << " / " << c.replacement;
    }
}

TEST(RescorerTextFormsTest, CuttingByUtf8RangeStopsAtCharacterBoundaries) {
    const std::string text = "h\u00E9llo"; // é is two bytes
    struct Case {
        IndexRange range;
        std::optional<std::string> expected;
    };
    const std::vector<Case> cases = {
        {{1, 3}, "\u00E9"},      {{2, 3}, std::nullopt}, {{0, 6}, text},         {{0, 7}, std::nullopt},
        {{-1, 2}, std::nullopt}, {{3, 3}, ""},           {{4, 2}, std::nullopt},
    };
    for (const Case& c : cases) {
        const auto cut = VocabularyRescorer::substring(text, c.range);
        EXPECT_EQ(cut ? std::optional<std::string>(std::string(*cut)) : std::nullopt, c.expected)
            << c.range.lowerBound << "..<" << c.range.upperBound;
    }
    // A combining accent belongs to its letter: no cut between them.
    EXPECT_FALSE(VocabularyRescorer::substring("e\u0301x", {0, 1}));
}

TEST(RescorerTextFormsTest, AlignmentFindsTheLexicalCoreOfEachWord) {
    struct Case {
        std::string text;
        std::vector<std::string> words;
        Ranges expected;
    };
    const std::vector<Case> cases = {
        {"Hello, world.", {"Hello,", "world."}, {IndexRange{0, 5}, IndexRange{7, 12}}},
        // The exclamation mark is neither stripped nor lexical.
        {"Hello, world!", {"Hello,", "world!"}, {IndexRange{0, 5}, std::nullopt}},
        {"#hashtag A+ $5", {"#hashtag", "A+", "$5"}, {IndexRange{0, 8}, IndexRange{9, 11}, IndexRange{12, 14}}},
        {"(word) ...", {"(word)", "..."}, {std::nullopt, std::nullopt}},
        {"\"word,\" said", {"\"word,\"", "said"}, {IndexRange{1, 5}, IndexRange{8, 12}}},
        {"a-", {"a", "-"}, {IndexRange{0, 1}, IndexRange{1, 2}}},
        // Ranges are bytes: the two-byte ü moves the next word by two.
        {"\u00FC hello", {"\u00FC", "hello"}, {IndexRange{0, 2}, IndexRange{3, 8}}},
        {"\u2014 hello", {"hello"}, {IndexRange{4, 9}}},
        // A letter after the last word: no alignment at all.
        {"a b", {"a"}, {std::nullopt}},
        // Two ways to place the hyphen: ambiguous, so nothing.
        {"a--", {"a", "-"}, {std::nullopt, std::nullopt}},
        // Literal and case-sensitive.
        {"Hello", {"hello"}, {std::nullopt}},
        {"cafe\u0301", {"caf\u00E9"}, {std::nullopt}},
        // A literal match that would end inside a character is no match.
        {"cafe\u0301", {"cafe"}, {std::nullopt}},
        // Only non-letters may lie between words.
        {"one two three", {"one", "three"}, {std::nullopt, std::nullopt}},
        {"hello world", {"hello", ""}, {std::nullopt, std::nullopt}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(VocabularyRescorer::alignBaseWordsToUTF8Ranges(c.text, c.words), c.expected) << c.text;
    }
    EXPECT_TRUE(VocabularyRescorer::alignBaseWordsToUTF8Ranges("anything", {}).empty());
}

TEST(RescorerTextFormsTest, AlignmentOfARepetitiveTranscriptStaysUnique) {
    // Many equal words with punctuation runs between them: the search must
    // settle on the one placement without revisiting dead ends forever.
    std::string text;
    std::vector<std::string> words;
    Ranges expected;
    for (int index = 0; index < 200; ++index) {
        const int start = static_cast<int>(text.size());
        text += "la... ";
        words.push_back("la...");
        expected.push_back(IndexRange{start, start + 2});
    }
    EXPECT_EQ(VocabularyRescorer::alignBaseWordsToUTF8Ranges(text, words), expected);
}

} // namespace
