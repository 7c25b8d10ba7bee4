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
    for (const auto& c : cases) EXPECT_EQ(decimalText(c.value), c.text);
}

} // namespace
} // namespace korvane
