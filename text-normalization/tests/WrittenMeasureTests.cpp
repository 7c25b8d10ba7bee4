/*
 * Checks how quantities with units are spoken: plain amounts, dimensions, hyphenated sizes and
 * rates. Whole texts go to parse, which gives words or an empty optional. Several refused texts
 * differ from accepted ones by a space or a decimal point, so the tables are best read together.
 * The last test covers whole numbers around the 128-bit limit.
 */
#include "tn/en/Measure.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

namespace textnorm::tn::en::measure {
namespace {

// The unit is singular for 1 and -1, but "1.0" takes the plural. A missing whole part is spoken as
// zero, so ".5 l" begins with "zero point five".
TEST(WrittenMeasure, SpeaksNumbersWithUnitSymbols) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"5 km", "five kilometers"},
        {"5km", "five kilometers"},
        {"1 km", "one kilometer"},
        {"105 km", "one hundred and five kilometers"},
        {"1,500 m", "one thousand five hundred meters"},
        {"2.5 km", "two point five kilometers"},
        {"1.0 kg", "one point zero kilograms"},
        {".5 l", "zero point five liters"},
        {"-2.5 °C", "minus two point five degrees Celsius"},
        {"-1 °C", "minus one degree Celsius"},
        {"20°C", "twenty degrees Celsius"},
        {"5 C", "five degrees Celsius"},
        {"5%", "five percent"},
        {"100 km/h", "one hundred kilometers per hour"},
        {"5 m/s", "five meters per second"},
        {"5 sq ft", "five square feet"},
        {"1995 s", "one thousand nine hundred and ninety five seconds"},
        {"5 million km", "five million kilometers"},
        {"5 Million km", "five million kilometers"},
    };
    for (const auto& [text, expected] : cases) {
        EXPECT_EQ(parse(text), expected) << text;
    }
}

// After a hyphen the unit is kept as typed, with neither a plural nor a change of case. A rate
// with no unit before the slash goes straight from the number to "per".
TEST(WrittenMeasure, SpeaksDimensionsSuffixesAndRates) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"10x20 m2", "ten by twenty square meters"},
        {"3X4 ft2", "three by four square feet"},
        {"3.5-inch", "three point five inch"},
        {"1.5-Liter", "one point five Liter"},
        {"2.5x", "two point five x"},
        {"5 kg/m", "five kilograms per meter"},
        {"60/min", "sixty per minute"},
        {"5/h", "five per hour"},
    };
    for (const auto& [text, expected] : cases) {
        EXPECT_EQ(parse(text), expected) << text;
    }
}

// Small differences decide: "5 C" and "20°C" are accepted but "5C" is not, and "3.5-inch" passes
// where "5-inch" fails. "1990 s" is refused here and read as a decade by the date tests, while
// "1995 s" counts seconds.
TEST(WrittenMeasure, RefusesWhatIsNoQuantity) {
    for (const char* text : {"", "km", "5 kb", "5C", "5m", "1990 s", "10 x 20 m2", "1.5 million km", "5 kg/hour",
                             "5-inch", "2x", "abc km", "5 km.", "99999999999999999999.5 km"}) {
        EXPECT_EQ(parse(text), std::nullopt) << text;
    }
}

// Whole numbers past the reach of the number words still give words, and
// digits past 128 bits give nothing, never a read beyond a table.
TEST(WrittenMeasure, HugeWholeNumbersStayInBounds) {
    EXPECT_TRUE(parse("2000000000000000000000 km").has_value());
    // This is 2^128 - 1, the largest unsigned 128-bit value; the next row is one higher and must
    // be refused.
    EXPECT_TRUE(parse("340282366920938463463374607431768211455 km").has_value());
    EXPECT_EQ(parse("340282366920938463463374607431768211456 km"), std::nullopt);
    EXPECT_TRUE(parse("99999999999999999999999999999999 million km").has_value());
    EXPECT_TRUE(parse("2000000000000000000000x3 m2").has_value());
}

} // namespace
} // namespace textnorm::tn::en::measure
