/*
 * Exercises a text buffer that tidies its own tail as scalars are added. A comma or full stop
 * first strips white space and loose punctuation from the end, while other scalars go in
 * unchanged, and a pushed string behaves as if its scalars were pushed one by one. The endsWith
 * queries look back over the tail, which lets a caller decide how the next sign should be read.
 */
#include "Korvane/TTS/Vireon/VireonStringAppender.h"
#include "Korvane/TTS/Vireon/tests/VireonTestText.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace korvane {
namespace {

using namespace vireon_testing;

VireonStringAppender holding(std::string_view text) {
    VireonStringAppender buffer;
    // Filled directly and not through push, so a test can start from a tail that was not altered
    // on the way in.
    buffer.scalars = scalarsOf(text);
    return buffer;
}

struct PushCase {
    std::string buffer;
    char32_t pushed;
    std::string expected;
};

TEST(VireonStringAppenderTest, ClauseMarksTidyTheTailFirst) {
    // Clearing stops at the first scalar that is kept: a letter, a digit, a non-ASCII mark or one
    // of " # % & ' + @. In "5 % " the space goes and the percent sign halts it. A dollar sign
    // stays right after a digit, as in "5$", but is cleared in "a $". A full stop at the end is
    // itself cleared, so the newer mark wins: "etc." plus a comma gives "etc,".
    const std::vector<PushCase> cases = {
        {"", U',', ","},
        {"$", U'.', "."},
        {"5$", U'.', "5$."},
        {"a $", U'.', "a."},
        {"x.", U'.', "x."},
        {"etc.", U',', "etc,"},
        {"well -- ", U'.', "well."},
        {"5 % ", U',', "5 %,"},
        {"say \"hi\" ", U'.', "say \"hi\"."},
        {"it' ", U',', "it',"},
        {"#", U'.', "#."},
        {"&", U',', "&,"},
        {"C+", U'.', "C+."},
        {"me@", U'.', "me@."},
        // Every other ASCII mark is cleared, however many stand in a row.
        {"a!()*,-./:;<=>?[\\]^_`{|}~", U'.', "a."},
        {"a \t\u00A0", U',', "a,"},
        // Non-ASCII marks are text and stay.
        {"a\u2014", U'.', "a\u2014."},
        {"\u00BF", U',', "\u00BF,"},
        // Other scalars are appended as they come.
        {"a ", U'!', "a !"},
        {"a -", U'x', "a -x"},
    };
    for (const auto& [start, pushed, expected] : cases) {
        VireonStringAppender buffer = holding(start);
        buffer.push(pushed);
        EXPECT_EQ(buffer.text(), expected) << start << " + " << utf8Of(std::u32string(1, pushed));
    }
}

TEST(VireonStringAppenderTest, TwoFullStopsLeaveOne) {
    VireonStringAppender buffer;
    buffer.pushString("end");
    buffer.push(U'.');
    buffer.push(U'.');
    EXPECT_EQ(buffer.text(), "end.");
}

TEST(VireonStringAppenderTest, PushStringTidiesInsideTheString) {
    VireonStringAppender buffer = holding("word - ");
    // The '.' clears " - " and gives "word.", then ',' replaces that stop and gives "word,". The
    // final stop finds a letter before it and clears nothing.
    buffer.pushString("., and \u00E9.");
    EXPECT_EQ(buffer.text(), "word, and \u00E9.");
}

TEST(VireonStringAppenderTest, WhiteSpaceIsOneSpaceAndNeverLeading) {
    VireonStringAppender buffer;
    buffer.pushWhitespace();
    EXPECT_EQ(buffer.text(), "");
    buffer.push(U'a');
    buffer.pushWhitespace();
    buffer.pushWhitespace();
    EXPECT_EQ(buffer.text(), "a ");
    // A tab at the end already counts as white space, so no space is added and the tab is not
    // rewritten.
    buffer = holding("a\t");
    buffer.pushWhitespace();
    EXPECT_EQ(buffer.text(), "a\t");

    buffer = holding("a \u00A0 ");
    buffer.removeTrailingWhitespace();
    EXPECT_EQ(buffer.text(), "a");
}

TEST(VireonStringAppenderTest, EndsWithALoneN) {
    // One full stop after the N is allowed, two are not, and the scalar before the N must not be a
    // letter or digit. The normaliser's tests draw the same line: "N° 5" is a number sign, "in°"
    // is degrees.
    const std::vector<std::pair<std::string, bool>> cases = {
        {"n", true},    {"N", true},      {"n.", true},    {"a-N.", true},  {"see n", true}, {"(N", true},
        {"An", false},  {"in", false},    {"Jan.", false}, {"n..", false},  {"", false},     {".", false},
        {"\u00E9n", false}, // an accented letter belongs to the word
        {"2n", false},  {"n ", false},
    };
    for (const auto& [text, expected] : cases) EXPECT_EQ(holding(text).endsWithN(), expected) << text;
}

TEST(VireonStringAppenderTest, EndsWithADigitOneStandingAlone) {
    // Trailing white space is skipped first. A digit, point or comma before the 1 makes it part of
    // a longer number, so 21 and 1.1 fail. The same split separates "1 degree" from "21 degrees".
    const std::vector<std::pair<std::string, bool>> cases = {
        {"1", true},   {"1 ", true},   {"(1", true},    {"x1", true},  {"-1 \t", true}, {"21", false},
        {"1.1", false}, {"1,1", false}, {"2", false},   {"", false},   {"  ", false},   {"1x", false},
    };
    for (const auto& [text, expected] : cases) EXPECT_EQ(holding(text).endsWithOne(), expected) << text;
}

TEST(VireonStringAppenderTest, EndsWithWhiteSpaceAfterADigit) {
    // At least one white space must end the text, with a digit directly before it. "5. " fails
    // because the stop comes between them.
    const std::vector<std::pair<std::string, bool>> cases = {
        {"5 ", true},  {"12 \u00A0", true}, {"5", false}, {"a ", false}, {" ", false},
        {"", false},   {"5. ", false},
    };
    for (const auto& [text, expected] : cases) EXPECT_EQ(holding(text).endsWithSpacedDigit(), expected) << text;
}

} // namespace
} // namespace korvane
