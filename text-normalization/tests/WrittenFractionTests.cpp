/*
 * Checks how written fractions and mixed numbers are spoken. The tables run through parse, and
 * parseSimple is called directly to show the flag that changes the wording of a half.
 */
#include "tn/en/Fraction.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

namespace textnorm::tn::en::fraction {
namespace {

// The denominator is read as an ordinal, with "half" and "quarter" as special names, and turns
// plural after a numerator such as 3. Over 1 there is no ordinal name, so "over one" is said. A
// typed suffix as in "1/4th" changes nothing.
TEST(WrittenFraction, NamesDenominatorsByTheirOrdinals) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"1/2", "one half"},
        {"3/4", "three quarters"},
        {"1/3", "one third"},
        {"2/3", "two thirds"},
        {"5/8", "five eighths"},
        {"1/10", "one tenth"},
        {"7/100", "seven one hundredths"},
        {"3 / 4", "three quarters"},
        {"4/1", "four over one"},
        {"1/4th", "one quarter"},
        {"3/10TH", "three tenths"},
        {"-1/2", "minus one halves"},
        {"+1/2", "one half"},
        {"1/0", "one zeroth"},
    };
    for (const auto& [text, expected] : cases) {
        EXPECT_EQ(parse(text), expected) << text;
    }
}

TEST(WrittenFraction, SpeaksMixedNumbers) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"1 1/2", "one and a half"},
        {"2 1/4", "two and one quarter"},
        {"3 2/3", "three and two thirds"},
        {"-1 1/2", "minus one and a half"},
    };
    for (const auto& [text, expected] : cases) {
        EXPECT_EQ(parse(text), expected) << text;
    }
    // Only the fraction of a mixed number says "a half".
    EXPECT_EQ(parseSimple("1/2", true), "a half");
    EXPECT_EQ(parseSimple("1/2", false), "one half");
}

// A sign or suffix without digits is no denominator, and the twenty nines exceed 64 bits.
TEST(WrittenFraction, RefusesWhatIsNoFraction) {
    for (const char* text : {"", "12", "/", "1/", "/2", "x/y", "a 1/2", "1 2/3x", "3/4 inch", "1/+", "1/th", "1/-",
                             "1/2/3", "1/99999999999999999999"}) {
        EXPECT_EQ(parse(text), std::nullopt) << text;
    }
}

} // namespace
} // namespace textnorm::tn::en::fraction
