/*
 * Checks how spoken English dates are written: month with day or year, day of a month, decades,
 * eras, quarters and years standing alone. Most cases are tables run through one helper that calls
 * the parser and compares the whole result, where no value means that the text is not taken as a
 * date. The year reader and the month lookup are also called directly. The last case feeds text
 * whose length changes with its case, and years too large for 64 bits.
 */
#include "Utf8Checks.h"
#include "itn/en/Date.h"

#include <gtest/gtest.h>

namespace textnorm::itn::en::date {
namespace {

struct DateCase {
    std::string text;
    std::optional<std::string> expected;
};

// The text is attached to each check, since a failure inside this shared loop would not otherwise
// show which row it came from.
void expectWritten(const std::vector<DateCase>& cases) {
    for (const auto& [text, expected] : cases) {
        EXPECT_EQ(parse(text), expected) << text;
    }
}

TEST(Date, WritesMonthDayAndYear) {
    // In the first row "twenty four" is read as 20 and 04, hence 2004. An ordinal cannot be a
    // year, so "twenty fourth" gives day 24, and a plain "twenty" falls back to day 20. The month
    // keeps the case in which it was typed.
    expectWritten({
        // A year reading comes before a day reading.
        {"january twenty four", "january 2004"},
        {"January twenty twenty four", "January 2024"},
        {"january twenty", "january 20"},
        {"january twenty fourth", "january 24"},
        {"january fifth twenty twenty four", "january 5 2024"},
        {"march thirty first twenty twenty", "march 31 2020"},
        {"january fortieth", "january 40"},
        {"january thirty two", std::nullopt},
        {"january fifth nineteen ninety", "january 5 1990"},
        {"january five twenty twenty", "january 5 2020"},
        {"january nineteen hundred", "january 1900"},
        {"May", std::nullopt},
        {"jan fifth", std::nullopt},
    });
}

TEST(Date, WritesDayOfMonth) {
    // Whatever follows the month must read as a year. One unknown word there, as in "the fifth of
    // january blue", makes the whole text fail instead of being dropped.
    expectWritten({
        {"The fifth of January", "5 January"},
        {"the first of may", "1 may"},
        {"the twenty first of MARCH", "21 MARCH"},
        {"the fifth of january twenty twenty four", "5 january 2024"},
        {"the first of", std::nullopt},
        {"the nineties", std::nullopt},
        {"the fifth of blue", std::nullopt},
        {"the fifth of january blue", std::nullopt},
    });
}

TEST(Date, WritesDecadesErasAndQuarters) {
    // Decades join the century and the tens: "twenty one thirties" is 21 then 30, written 2130s.
    // Years before an era are read in groups as well, so "three twenty b c" is 3 then 20, written
    // 320BC.
    expectWritten({
        {"nineties", "90s"},
        {"nineteen nineties", "1990s"},
        {"twenty twenties", "2020s"},
        {"twenty one thirties", "2130s"},
        {"hundred nineties", std::nullopt},
        {"five hundred b c", "500BC"},
        {"three twenty b c", "320BC"},
        {"nineteen ninety a d", "1990AD"},
        {"five b c", "5BC"},
        {"two hundred bc", "200BC"},
        {"bc", std::nullopt},
        {"second quarter of twenty twenty five", "Q2 2025"},
        {"first quarter of nineteen oh five", "Q1 1905"},
        {"first quarter of blue", std::nullopt},
    });
}

TEST(Date, WritesBareYears) {
    // Years alone are held to stricter rules than years beside a month. "twenty twenty" and
    // "nineteen hundred" are refused here, though with a month in front they are written as 2020
    // and 1900.
    expectWritten({
        {"two thousand", "2000"},
        {"two thousand and five", "2005"},
        {"one thousand five", "1005"},
        {"nineteen ninety", "1990"},
        {"twenty fifteen", "2015"},
        {"nineteen eighty four", "1984"},
        {"twenty oh five", "2005"},
        {"nineteen hundred", std::nullopt},
        {"nineteen", std::nullopt},
        {"twenty twenty", std::nullopt},
        {"twenty thirty", std::nullopt},
        {"ten fifty", std::nullopt},
        {"ten ninety", std::nullopt},
    });
    // A first number in the teens or twenty counts hundreds, and "oh" or "o" stands for the zero:
    // 19 × 100 + 5 = 1905.
    EXPECT_EQ(parseYearNumber("nineteen oh five"), 1905);
    EXPECT_EQ(parseYearNumber("twenty o five"), 2005);
    EXPECT_EQ(parseYearNumber("twenty ten"), 2010);
    EXPECT_EQ(parseYearNumber("two thousand five hundred"), 2500);
    // Each "and" is skipped, however many there are: 2000 + 5.
    EXPECT_EQ(parseYearNumber("two thousand and and five"), 2005);
    EXPECT_EQ(parseYearNumber("nineteen"), std::nullopt);
    EXPECT_EQ(parseYearNumber(""), std::nullopt);
    EXPECT_TRUE(findMonth("september"));
    // Full month names are needed; a shortened one is not found.
    EXPECT_FALSE(findMonth("sept"));
}

TEST(Date, OddTextStaysWellFormed) {
    // "İ" lower-cases one byte longer than it was typed.
    for (const std::string text : {"\u0130 january twenty", "the fifth of \u0130 january",
                                   "the fifth of January \u0130", "\u0130JANUARY twenty", "JANUARY \u0130"}) {
        const auto written = parse(text);
        // The wording is left open; what matters is that no character is cut in two. İ takes two
        // bytes and its lower-case form three, so a position found in lower-cased text is one byte
        // off in the original.
        EXPECT_TRUE(!written || testing::isWellFormedUtf8(*written)) << text;
    }
    EXPECT_EQ(parse("The fifth of JANUARY"), "5 JANUARY");
    // Years past 64 bits wrap instead of failing.
    EXPECT_TRUE(parse("two thousand nine sextillion"));
    EXPECT_TRUE(parse("nineteen oh nine sextillion"));
    EXPECT_TRUE(parse("nine sextillion b c"));
}

} // namespace
} // namespace textnorm::itn::en::date
