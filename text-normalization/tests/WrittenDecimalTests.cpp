/*
 * Checks how written decimals and scaled quantities are spoken, with one table for plain decimals,
 * one for amounts with a scale and one for refusals. Each row passes a whole text to parse.
 */
#include "tn/en/Decimal.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

namespace textnorm::tn::en::decimal {
namespace {

TEST(WrittenDecimal, SpeaksDigitsAfterThePointOneByOne) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"3.14", "three point one four"},
        {"0.5", "zero point five"},
        {".5", "point five"},
        {"-.5", "minus point five"},
        {"-2.75", "minus two point seven five"},
        {"10.01", "ten point zero one"},
    };
    for (const auto& [text, expected] : cases) {
        EXPECT_EQ(parse(text), expected) << text;
    }
}

// A scale word makes the decimal point optional: "5 billion" is accepted while a bare "42" is
// refused. The word may touch the number, but the letters K and M need a space and are kept as
// letters.
TEST(WrittenDecimal, SpeaksScaledQuantities) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"1.5 million", "one point five million"},
        {"1.5million", "one point five million"},
        {"5 billion", "five billion"},
        {"-3 trillion", "minus three trillion"},
        {"2 quadrillion", "two quadrillion"},
        {"2.5 K", "two point five K"},
        {"1.5 M", "one point five M"},
    };
    for (const auto& [text, expected] : cases) {
        EXPECT_EQ(parse(text), expected) << text;
    }
}

// The twenty nines do not fit in 64 bits, so that row checks overflow.
TEST(WrittenDecimal, RefusesWhatIsNoDecimal) {
    for (const char* text : {"", "5.", "1.2.3", "1,234.5", "+1.5", "42", "-", ".", "-.", "2.5K", "1.5 Million",
                             "million", " K", "1.5 k", "99999999999999999999.5", "x.5", "1.5x"}) {
        EXPECT_EQ(parse(text), std::nullopt) << text;
    }
}

} // namespace
} // namespace textnorm::tn::en::decimal
