/*
 * Runs tables of content, interpret-as name and optional format through
 * SayAsInterpreter::interpret and compares the spoken English words. One table type and one
 * checking loop serve every test, so a new reading is covered by adding a row. Most tables also
 * hold content that cannot be read as its type, which must come back exactly as written.
 */
#include "Korvane/TTS/SSML/SayAsInterpreter.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace korvane {
namespace {

struct Case {
    std::string interpretAs;
    std::string content;
    std::string expected;
    // Last and defaulted, so that rows without a format can leave it out.
    std::optional<std::string> format = std::nullopt;
};

void expectAll(const std::vector<Case>& cases) {
    for (const auto& c : cases) {
        // Only the name and content are printed on failure, so rows that differ just in their
        // format are told apart by the expected text.
        EXPECT_EQ(SayAsInterpreter::interpret(c.content, c.interpretAs, c.format), c.expected)
            << c.interpretAs << " of \"" << c.content << "\"";
    }
}

// Cardinals drop grouping and decimal marks alike, so 12.5 is read as 125, but a minus between
// digits leaves 3-4 alone. A number of twenty nines exceeds 64 bits and is returned as written.
// Digits without any digit give an empty string, not the content. Spell-out puts a blank between
// characters and counts the blank itself as one, hence three blanks in the result for A B.
TEST(SayAsInterpreterTest, NumbersAreSpelledOrLeftAsWritten) {
    expectAll({
        {"cardinal", "1,234", "one thousand two hundred thirty-four"},
        {"cardinal", "-7", "minus seven"},
        {"cardinal", "105", "one hundred five"},
        {"cardinal", "12.5", "one hundred twenty-five"},
        {"cardinal", "3-4", "3-4"},
        {"cardinal", "abc", "abc"},
        {"cardinal", "99999999999999999999", "99999999999999999999"},
        {"number", "0", "zero"},
        {"ordinal", "21", "twenty-first"},
        {"ordinal", "112", "one hundred twelfth"},
        {"ordinal", "111", "one hundred eleventh"},
        {"ordinal", "20", "twentieth"},
        {"ordinal", "100", "one hundredth"},
        {"ordinal", "0", "zeroth"},
        {"ordinal", "3rd", "third"},
        {"ordinal", "x", "x"},
        {"digits", "2023", "two zero two three"},
        {"digits", "a-b", ""},
        {"telephone", "+1 (555) 010-9999", "one five five five zero one zero nine nine nine nine"},
        {"characters", "ABC", "A B C"},
        {"spell-out", "A B", "A   B"},
    });
}

// Four digits split into two pairs, 1984 into 19 and 84. An empty second pair reads as hundred,
// one below ten takes oh, and 2000 to 2007 use thousand instead. Below 1000 the year is a plain
// number. Surrounding letters are ignored as long as digits are found.
TEST(SayAsInterpreterTest, YearsReadInPairsOfDigits) {
    expectAll({
        {"year", "1984", "nineteen eighty-four"},
        {"year", "2000", "two thousand"},
        {"year", "2007", "two thousand seven"},
        {"year", "2010", "twenty ten"},
        {"year", "1900", "nineteen hundred"},
        {"year", "2100", "twenty-one hundred"},
        {"year", "1905", "nineteen oh five"},
        {"year", "999", "nine hundred ninety-nine"},
        {"year", "AD 1066", "ten sixty-six"},
        {"year", " year ", " year "},
    });
}

// Without a format, or with an unknown one such as xyz, the order is month, day, year; so
// 13/25/2023 fails on month 13, and 12/25 fails for want of a third part unless md is given.
TEST(SayAsInterpreterTest, DatesFollowTheirFormatAndRejectUnknownMonths) {
    expectAll({
        {"date", "12/25/2023", "December twenty-fifth twenty twenty-three"},
        {"date", "25.12.2023", "twenty-fifth December twenty twenty-three", "DMY"},
        {"date", "2023-12-25", "twenty twenty-three December twenty-fifth", "ymd"},
        {"date", "12/25", "December twenty-fifth", "md"},
        {"date", "3", "March", "m"},
        {"date", "13/25/2023", "13/25/2023"},
        {"date", "12/25", "12/25"},
        {"date", "no digits", "no digits"},
        {"date", "12/25/2023", "December twenty-fifth twenty twenty-three", "xyz"},
    });
}

// A colon means a clock time, the marks ' and " mean minutes and seconds. Hours are not folded to
// twelve, a missing minute part leaves the content alone, and so does a duration of zero.
TEST(SayAsInterpreterTest, TimesReadAsClockOrDuration) {
    expectAll({
        {"time", "3:00", "three o'clock"},
        {"time", "3:05", "three oh five"},
        {"time", "10:45", "ten forty-five"},
        {"time", "14:30", "fourteen thirty"},
        {"time", "7", "7"},
        {"time", "7:", "7:"},
        {"time", "2'", "two minutes"},
        {"time", "1'", "one minute"},
        {"time", "5'30\"", "five minutes thirty seconds"},
        {"time", "0'", "0'"},
    });
}

// The numerator picks the plural: 1/3 is one third, but 0/3 is zero thirds. A whole part may be
// joined by a blank or a plus. A zero denominator or a missing slash keeps the content.
TEST(SayAsInterpreterTest, FractionsNameTheirDenominator) {
    expectAll({
        {"fraction", "3/4", "three quarters"},
        {"fraction", "1/2", "one half"},
        {"fraction", "3/2", "three halves"},
        {"fraction", "1/3", "one third"},
        {"fraction", "5/8", "five eighths"},
        {"fraction", "0/3", "zero thirds"},
        {"fraction", "1 1/2", "one and one half"},
        {"fraction", "1+1/2", "one and one half"},
        {"fraction", "2/0", "2/0"},
        {"fraction", "7", "7"},
    });
}

// Names are trimmed and matched in any case. Content is trimmed only when it is converted: " 2 "
// becomes second, while an unknown or empty name returns its content with the blanks intact.
TEST(SayAsInterpreterTest, NamesAreMatchedLooselyAndUnknownOnesKeepTheContent) {
    expectAll({
        {" Cardinal ", "42", "forty-two"},
        {"ORDINAL", " 2 ", "second"},
        {"unknown", "  12 apples ", "  12 apples "},
        {"", " x", " x"},
    });
}

} // namespace
} // namespace korvane
