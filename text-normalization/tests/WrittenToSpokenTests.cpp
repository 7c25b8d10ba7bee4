/*
 * Checks the three ways from written to spoken text: one expression (tnNormalize), one span with a
 * score (tnParseSpan) and a whole sentence (tnNormalizeSentenceWithMaxSpan). A randomized test
 * also holds tnParseSentenceSpan, which gets the shape of a span besides its text, to the answers
 * of tnParseSpan. The sentence tests then pin the finished output, including spacing, punctuation
 * and the effect of the span limit.
 */
#include "lib/WrittenToSpoken.h"

#include "RandomSentenceSpans.h"

#include <gtest/gtest.h>

#include <array>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace textnorm {
namespace {

using TextCase = std::pair<std::string, std::string>;

TEST(TnNormalize, SpeaksOneExpressionThroughTheClassesInOrder) {
    // Blank input gives an empty string, outer spaces are dropped, and text that no class reads
    // comes back unchanged instead of as a failure.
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
    // The scores are part of the expected behaviour, down to differences of one point, such as 79
    // for "5-10" against 78 for "555.123.4567". Changing a score means changing this table.
    const std::vector<std::pair<std::string, std::uint8_t>> cases = {
        {"$5", 95}, {"me@example.com", 82}, {"3/4", 81}, {"555.123.4567", 78}, {"5-10", 79}, {"42", 70}, {"R2D2", 65},
    };
    for (const auto& [span, score] : cases) {
        const auto result = tnParseSpan(span);
        // ASSERT ends the test here when there is no result; EXPECT would go on and dereference an
        // empty optional.
        ASSERT_TRUE(result.has_value()) << span;
        // Both scores are widened to int because a std::uint8_t prints as a character in a failure
        // message.
        EXPECT_EQ(int{result->score}, int{score}) << span;
    }
    // As a span the code is spoken, although tnNormalize returns the same text unchanged.
    EXPECT_EQ(tnParseSpan("R2D2")->text, "R two D two");
}

// The sentence search skips the classes a span's bytes rule out; that may
// only save time. Every span of many random sentences, built from tokens
// that reach every class and the edges of their readings, gets the same
// answer as when every class is asked.
TEST(TnParseSentenceSpan, AnswersAsEveryClassWouldOnEverySpanOfRandomSentences) {
    // Complete forms such as "$5" and "10:30" stand beside loose parts such as "$", ":" and "am",
    // so a reading can lie in one token or be spread over several. Malformed or bare pieces such
    // as "23th" and "$." reach the refusals as well.
    static constexpr std::array<std::string_view, 96> words = {
        "5",
        "12",
        "2019",
        "1990s",
        "'90s",
        "0",
        "007",
        "1,234",
        "-3",
        "2.5",
        ".5",
        "3.14",
        "1.5-inch",
        "4x",
        "2x3",
        "5-10",
        "1-800-FLOWERS",
        "555-123-4567",
        "(555)",
        "123-4567",
        "+1",
        "555.123.4567",
        "$5",
        "$",
        "$.",
        "$1.01",
        "US$4",
        "\u20AC5",
        "\u00A33",
        "\u00A5",
        "\u20A9",
        "5%",
        "%",
        "kg",
        "km",
        "sq",
        "ft",
        "m\u00B2",
        "\u00B0C",
        "km/h",
        "/",
        "mph",
        "million",
        "K",
        "thousand",
        "=",
        "+",
        "-",
        "x",
        "X",
        ":",
        "10:30",
        "7:05",
        "am",
        "p.m.",
        "PM",
        "est",
        "5pm",
        "Jan",
        "January",
        "may",
        "March",
        "the",
        "of",
        "5th",
        "21st",
        "23th",
        "3/4",
        "1/2",
        "Q1",
        "AD",
        "BC",
        "IV",
        "VIII",
        "Chapter",
        "Henry",
        "J.",
        "R.",
        "Dr.",
        "Mr.",
        "St",
        "Ave",
        "Main",
        "N",
        ",",
        ".",
        "www.example.com",
        "a@b.com",
        "him/her",
        "R2D2",
        "mid-2020",
        "and",
        "fox",
    };
    // The helper calls the lambda with the spans and returns a count, which is checked after the
    // run. A failed ASSERT leaves only the current call of the lambda, not the test.
    const std::size_t spans = forEverySpanOfRandomSentences(
        words, 1500, [](int, const std::vector<Pretoken>&, std::size_t, std::size_t end, const SpanRun& run) {
            const std::string_view span = run.span(end);
            // tnParseSpan sees the text alone and serves as the reference. The second call also
            // gets the shape for the same end, so text and shape describe the same span.
            const auto expected = tnParseSpan(span);
            const auto found = tnParseSentenceSpan(span, run.shape(end));
            // Presence is compared first, since the lines below dereference both results. Two
            // refusals count as agreement.
            ASSERT_EQ(found.has_value(), expected.has_value()) << span;
            if (expected) {
                ASSERT_EQ(found->text, expected->text) << span;
                ASSERT_EQ(int{found->score}, int{expected->score}) << span;
            }
        });
    // Without this lower bound the test would also pass if the helper produced no spans and
    // nothing had been compared.
    EXPECT_GT(spans, 10000U);
}

// The tables fill this by position, so the order of text, limit and expected output must stay.
struct SentenceCase {
    std::string text;
    std::size_t maxSpanTokens = 16;
    std::string expected;
};

TEST(TnNormalizeSentence, SpeaksTheLongestConvertibleSpans) {
    // The final stop of "$5." stays behind as punctuation, while the inner point of "$5.50."
    // belongs to the amount. Opening backquotes become a plain double quote, but the closing pair
    // stays as written. "123 Main St", which tnNormalize leaves alone, is spoken here.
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
    // A mark after a number must survive the conversion: "5," becomes "five,". In a full date the
    // comma before the year is kept too, and the month is lower-cased, while the weekday stays
    // outside the date and keeps its capital.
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
    // With one token per span the date cannot be seen as a whole: "January" stays as written, the
    // day is a plain "five" instead of "fifth", and the year is still read as a year.
    EXPECT_EQ(tnNormalizeSentenceWithMaxSpan("on January 5, 2024", 1), "on January five, twenty twenty four");
}

TEST(TnNormalizeSentence, LeavesUnconvertedTokensAsWrittenWithSingleSpaces) {
    EXPECT_EQ(tnNormalizeSentenceWithMaxSpan("Hello there", 16), "Hello there");
    // Spaces at both ends disappear as well, so the output is not a byte-for-byte copy even when
    // nothing is converted.
    EXPECT_EQ(tnNormalizeSentenceWithMaxSpan("  plain   words  ", 16), "plain words");
}

} // namespace
} // namespace textnorm
