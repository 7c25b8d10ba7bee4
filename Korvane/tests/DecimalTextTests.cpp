/*
 * Compares the text written for doubles and floats with exact strings, including whole numbers, an
 * exponent, infinities and NaN.
 */
#include "Korvane/Shared/DecimalText.h"

#include <gtest/gtest.h>

#include <limits>

namespace korvane {
namespace {

TEST(DecimalText, WritesTheShortestExactFormWithAPointAfterWholeNumbers) {
    struct Case {
        double value;
        const char* text;
    };
    const Case cases[] = {
        {16000, "16000.0"},
        {44100, "44100.0"},
        {0, "0.0"},
        {-2, "-2.0"},
        {0.25, "0.25"},
        {16000.0 / 44100.0, "0.36281179138321995"},
        {1e20, "1e+20"},
        {std::numeric_limits<double>::quiet_NaN(), "nan"},
        {std::numeric_limits<double>::infinity(), "inf"},
        {-std::numeric_limits<double>::infinity(), "-inf"},
    };
    // Comparing text lets NaN sit in the table, since NaN as a number is unequal even to itself.
    for (const auto& c : cases) EXPECT_EQ(decimalText(c.value), c.text);
}

// Floats need their own function: 1.15f is not exactly 1.15, so widened to a double it would need
// many more digits than "1.15" to read back unchanged.
TEST(DecimalText, WritesFloatsInTheShortestFormThatReadsBackAsTheSameFloat) {
    struct Case {
        float value;
        const char* text;
    };
    const Case cases[] = {
        {1.0f, "1.0"},
        {23.0f / 20.0f, "1.15"},
        {0.75f, "0.75"},
        {0.9f, "0.9"},
        {0.901f, "0.901"},
        // The sum is not the float nearest 0.901.
        {0.9f + 0.001f, "0.90099996"},
        {-std::numeric_limits<float>::infinity(), "-inf"},
        {std::numeric_limits<float>::quiet_NaN(), "nan"},
    };
    for (const auto& c : cases) EXPECT_EQ(floatDecimalText(c.value), c.text) << c.text;
}

} // namespace
} // namespace korvane
