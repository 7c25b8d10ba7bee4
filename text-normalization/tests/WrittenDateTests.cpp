/*
 * Checks how written dates, decades, quarters, eras and bare years are spoken. Most cases pass a
 * whole text to parse, which returns words or an empty optional; the last two tests call the
 * helpers for years, days, months and decade words directly. That split matters because parse
 * refuses some values, such as "2000", that the year helper can verbalize.
 */
#include "tn/en/Date.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

namespace textnorm::tn::en::date {
namespace {

// Comparing an empty optional with a string is simply unequal, so an unexpected refusal fails its
// own row and the loop goes on. The streamed text names that row.
void expectReadings(const std::vector<std::pair<std::string, std::string>>& cases) {
    for (const auto& [text, expected] : cases) {
        EXPECT_EQ(parse(text), expected) << text;
    }
}

// The order typed decides the phrasing: month first gives "january fifth", day first gives "the
// fifth of january". Commas and a final full stop carry over to the spoken text.
TEST(WrittenDate, SpeaksDatesWithMonthWords) {
    expectReadings({
        {"January 5, 2024", "january fifth, twenty twenty four"},
        {"January 5 2024", "january fifth twenty twenty four"},
        {"January 5, 2024.", "january fifth, twenty twenty four."},
        {"Jan 5th", "january fifth"},
        {"Sept. 30", "september thirtieth"},
        {"5 January", "the fifth of january"},
        {"5 January 2024", "the fifth of january twenty twenty four"},
        {"the 5th January", "the fifth of january"},
    });
}

// Month first is the default where both values fit, so 05/06 is May sixth. In 15/03 the 15 can't
// be a month, so the day comes first. A two-digit year is read without a century.
TEST(WrittenDate, SpeaksNumericDatesInTheOrderTheValuesAllow) {
    expectReadings({
        {"12/25/24", "december twenty fifth twenty four"},
        {"03/15/2024", "march fifteenth twenty twenty four"},
        {"05/06/2024", "may sixth twenty twenty four"},
        {"15/03/2024", "the fifteenth of march twenty twenty four"},
        {"2024-01-05", "january fifth twenty twenty four"},
        {"2024.01.05", "january fifth twenty twenty four"},
        {"1/5/05", "january fifth zero five"},
        {"Jan/5/24", "january fifth twenty four"},
    });
}

// A decade is read as century plus tens, so 1990s is 19 and 90. Decades that begin a century have
// no tens to name and say "hundreds" or "thousands" instead.
TEST(WrittenDate, SpeaksDecadesQuartersErasAndYears) {
    expectReadings({
        {"'90s", "nineties"},
        {"90s", "nineties"},
        {"10s", "tens"},
        {"1990s", "nineteen nineties"},
        {"1990 s", "nineteen nineties"},
        {"1900s", "nineteen hundreds"},
        {"2000s", "two thousands"},
        {"2010s", "twenty tens"},
        {"3Q 2024", "the third quarter of twenty twenty four"},
        {"1Q24", "the first quarter of twenty four"},
        {"44 b.c.", "forty four BC"},
        {"500 BC", "five hundred BC"},
        {"1066 A.D.", "ten sixty six AD"},
        {"100 AD", "one hundred AD"},
        {"1984", "nineteen eighty four"},
        {"2099", "twenty ninety nine"},
    });
}

// 13/13 has no value that could be a month, and 95s is refused because a decade must end in zero.
// 4294967296 is one past the unsigned 32-bit range.
TEST(WrittenDate, RefusesWhatIsNoDate) {
    for (const char* text : {"",
                             "Monday, January 5, 2024",
                             "January 2024",
                             "5th of January",
                             "13/13/2024",
                             "0/5/2024",
                             "2024-13-01",
                             "95s",
                             "1995s",
                             "00s",
                             "s",
                             "'s",
                             "Q3 2024",
                             "5Q2024",
                             "2000",
                             "2100",
                             "1900",
                             "999",

                             "4294967296 BC",
                             "1/2/3/4"}) {
        EXPECT_EQ(parse(text), std::nullopt) << text;
    }
}

// Years split before the last two digits: 1905 is 19 and 05, with "oh" for the zero. 2005 is read
// as "two thousand five" instead. The largest 32-bit value splits the same way, into 42949672 and
// 95.
TEST(WrittenDate, VerbalizesYearsAsPeopleSayThem) {
    const std::vector<std::pair<std::uint32_t, std::string>> cases = {
        {0, "zero"},
        {44, "forty four"},
        {500, "five hundred"},
        {905, "nine oh five"},
        {950, "nine fifty"},
        {1001, "ten oh one"},
        {1905, "nineteen oh five"},
        {1900, "nineteen hundred"},
        {2000, "two thousand"},
        {2005, "two thousand five"},
        {2010, "twenty ten"},
        {2100, "twenty one hundred"},
        {12345, "one hundred twenty three forty five"},
        {4294967295u, "forty two million nine hundred forty nine thousand six hundred seventy two ninety five"},
    };
    for (const auto& [year, expected] : cases) {
        EXPECT_EQ(verbalizeYear(year), expected) << year;
    }
}

// A two-digit year field says "zero five" where verbalizeYear would say "oh five" after a century.
// The month lookup ignores outer spaces, case and the abbreviation's full stop, but needs the
// whole word, so "Mayo" is no May.
TEST(WrittenDate, ReadsDaysMonthsAndShortYears) {
    EXPECT_EQ(parseDay("21st"), 21u);
    EXPECT_EQ(parseDay("32"), std::nullopt);
    EXPECT_EQ(parseDay("0"), std::nullopt);
    EXPECT_EQ(parseMonth(" SEPT. "), "september");
    EXPECT_EQ(parseMonth("Mayo"), std::nullopt);
    EXPECT_EQ(ordinalWord(32), "thirty twoth");
    EXPECT_EQ(parseYearField("05"), "zero five");
    EXPECT_EQ(parseYearField("245"), std::nullopt);
    EXPECT_EQ(pluralizeDecadeWord("zero"), std::nullopt);
}

} // namespace
} // namespace textnorm::tn::en::date
