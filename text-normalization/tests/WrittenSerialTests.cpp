/*
 * Checks the reading of codes made of letters, digits and signs, where separators such as the
 * hyphen stay in the output and the pieces between them are spoken. The first two tests compare
 * whole codes through serial::parse, and the last calls serial::renderSegment directly to pin how
 * it adds to a string that already holds text.
 */
#include "tn/en/Serial.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

namespace textnorm::tn::en {
namespace {

TEST(WrittenSerial, SpeaksCodesSegmentBySegment) {
    // How digits are spoken depends on their count and form: 4512 and 100 are read as whole
    // numbers, 123 and 12345 digit by digit, and a leading zero, as in 007, also forces single
    // digits.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"R2D2", "R two D two"},
        {"COVID-19", "COVID-nineteen"},
        {"SN-4512-X", "SN-four thousand five hundred twelve-X"},
        {"A3", "A three"},
        {"1A", "one A"},
        {"B12", "B twelve"},
        {"ABC123", "ABC one two three"},
        {"A100", "A one hundred"},
        {"X007", "X zero zero seven"},
        {"12345-2024", "one two three four five-two thousand twenty four"},
        {"007", "zero zero seven"},
        {"$5", "dollar five"},
        {"50%", "fifty percent"},
        {"#7", "hash seven"},
        {"\u20AC5", "euro five"},
        {"100/h", "one hundred per H"},
        {"100/hr", "one hundred/hr"},
        {"a1", "a one"},
    };
    for (const auto& [text, expected] : cases) {
        EXPECT_EQ(serial::parse(text), expected) << text;
    }
}

TEST(WrittenSerial, RefusesWhatReadsAsWrittenOrCannotBeSpoken) {
    // Near neighbours differ: "A3" and "a1" are spoken in the table above, but "A1" and "AB2" are
    // refused here.
    for (const char* text : {"", "ABC", "ab_1", "A1", "AB2", "XYZ0", "5.5", "A 3", "\u00A75",
                             // One digit and nineteen zeros does not fit 64 bits.
                             "A10000000000000000000", "99999999999999999999/h"}) {
        EXPECT_EQ(serial::parse(text), std::nullopt) << text;
    }
}

TEST(WrittenSerial, RenderSegmentAppendsAfterASeparatorWithoutASpace) {
    // The same string runs through the calls below, so an empty segment must succeed and leave the
    // earlier text as it was.
    std::string output = "SN-";
    EXPECT_TRUE(serial::renderSegment("12", output));
    EXPECT_EQ(output, "SN-twelve");
    EXPECT_TRUE(serial::renderSegment("", output));
    EXPECT_EQ(output, "SN-twelve");
    EXPECT_FALSE(serial::renderSegment("a.b", output));
}

} // namespace
} // namespace textnorm::tn::en
