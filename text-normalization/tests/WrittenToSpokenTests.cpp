#include "lib/WrittenToSpoken.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

namespace textnorm {
namespace {

using TextCase = std::pair<std::string, std::string>;

TEST(TnNormalize, SpeaksOneExpressionThroughTheClassesInOrder) {
    const std::vector<TextCase> cases = {
        {"", ""},
        {" \t\n", ""},
        {" $5 ", "five dollars"},
        {"(555) 123-4567", "five five five, one two three, four five six seven"},
        {"me@example.com", "me at example dot com"},
        {"him/her", "him slash her"},
        {"21st", "twenty first"},
        {"42", "forty two"},
        {"hello world", "hello world"},
        {"``quoted''", "``quoted''"},
        // Street addresses, codes and words are read only inside sentences.
        {"123 Main St", "123 Main St"},
        {"R2D2", "R2D2"},
    };
    for (const auto& [text, expected] : cases) {
        EXPECT_EQ(tnNormalize(text), expected) << text;
    }
}

TEST(TnParseSpan, ScoresTheFirstClassThatReadsTheSpan) {
    EXPECT_EQ(tnParseSpan(""), std::nullopt);
    EXPECT_EQ(tnParseSpan("hello"), std::nullopt);
    const std::vector<std::pair<std::string, std::uint8_t>> cases = {
        {"$5", 95}, {"me@example.com", 82}, {"3/4", 81}, {"555.123.4567", 78}, {"5-10", 79}, {"42", 70}, {"R2D2", 65},
    };
    for (const auto& [span, score] : cases) {
        const auto result = tnParseSpan(span);
        ASSERT_TRUE(result.has_value()) << span;
        EXPECT_EQ(int{result->score}, int{score}) << span;
    }
    EXPECT_EQ(tnParseSpan("R2D2")->text, "R two D two");
}

struct SentenceCase {
    std::string text;
    std::size_t maxSpanTokens = 16;
    std::string expected;
};

TEST(TnNormalizeSentence, SpeaksTheLongestConvertibleSpans) {
    const std::vector<SentenceCase> cases = {
        {"", 16, ""},
        {"   ", 16, ""},
        {"He said ``hello'' to me", 16, "He said \"hello'' to me"},
        {"I live at 123 Main St", 16, "I live at one twenty three Main Street"},
        {"R2D2", 16, "R two D two"},
        {"The fee is $5.", 16, "The fee is five dollars."},
        {"It costs $5.50.", 16, "It costs five dollars fifty cents."},
        {"on January 5, 2024", 16, "on january fifth, twenty twenty four"},
        {"Call (555) 123-4567 now", 16, "Call five five five, one two three, four five six seven now"},
        {"Mail me@example.com today", 16, "Mail me at example dot com today"},
        // A span limit of zero still converts single tokens.
        {"I have 3 cats", 0, "I have three cats"},
    };
    for (const SentenceCase& c : cases) {
        EXPECT_EQ(tnNormalizeSentenceWithMaxSpan(c.text, c.maxSpanTokens), c.expected) << c.text;
    }
}

TEST(TnNormalizeSentence, KeepsClausePunctuationBesideNumbersAndDates) {
    const std::vector<SentenceCase> cases = {
        {"In 2024, prices rose", 16, "In twenty twenty four, prices rose"},
        {"Monday, January 5, 2024", 16, "Monday, january fifth, twenty twenty four"},
        {"On Monday, January 5, 2024, we met", 16, "On Monday, january fifth, twenty twenty four, we met"},
        {"It was 5, then 6; later 7: done", 16, "It was five, then six; later seven: done"},
    };
    for (const SentenceCase& c : cases) {
        EXPECT_EQ(tnNormalizeSentenceWithMaxSpan(c.text, c.maxSpanTokens), c.expected) << c.text;
    }
}

TEST(TnNormalizeSentence, ShortSpanLimitReadsDatesPiecewise) {
    EXPECT_EQ(tnNormalizeSentenceWithMaxSpan("on January 5, 2024", 1), "on January five, twenty twenty four");
}

TEST(TnNormalizeSentence, LeavesUnconvertedTokensAsWrittenWithSingleSpaces) {
    EXPECT_EQ(tnNormalizeSentenceWithMaxSpan("Hello there", 16), "Hello there");
    EXPECT_EQ(tnNormalizeSentenceWithMaxSpan("  plain   words  ", 16), "plain words");
}

} // namespace
} // namespace textnorm
