/*
 * Checks that spoken English fractions come out as numerator, slash and denominator, and that near
 * misses give no value at all.
 */
#include "itn/en/Fraction.h"

#include <gtest/gtest.h>

namespace textnorm::itn::en::fraction {
namespace {

TEST(Fraction, WritesNumeratorSlashDenominator) {
    // Number decides the form: "half" and "quarter" go with one, the plurals with larger
    // numerators. An "and" inside a number belongs to the numerator, so "one hundred and one
    // halves" gives 101/2.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"one half", "1/2"},
        {"one quarter", "1/4"},
        {"three quarters", "3/4"},
        {"two thirds", "2/3"},
        {"five eighths", "5/8"},
        {"one thirds", "1/3"},
        {"one and a half", "1/2"},
        {"seven hundredths", "7/100"},
        {"three thousandths", "3/1000"},
        {"twenty one fortieths", "21/40"},
        {"one hundred and one halves", "101/2"},
        {"One Tenth", "1/10"},
    };
    for (const auto& [text, expected] : cases) {
        EXPECT_EQ(parse(text), expected) << text;
    }
}

// Each text breaks one condition: "two half" lacks the plural, "zero thirds" has a zero numerator,
// and "half" has no numerator.
TEST(Fraction, RefusesWhatIsNoFraction) {
    for (const char* text : {"two half", "zero thirds", "a half", "one hundredth", "half", "one second", "two firsts",
                             "one halfs", "three over four", "blue thirds"}) {
        EXPECT_EQ(parse(text), std::nullopt) << text;
    }
}

} // namespace
} // namespace textnorm::itn::en::fraction
