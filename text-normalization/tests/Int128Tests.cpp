/*
 * Checks decimal printing, parsing and wrapping arithmetic of the 128-bit integers, mostly at the
 * ends of their range.
 */
#include "lib/Int128.h"

#include <gtest/gtest.h>

namespace textnorm {
namespace {

// Computed unsigned, since 2^127 does not fit the signed type.
constexpr Int128 maxValue = static_cast<Int128>((UInt128{1} << 127) - 1);
// Built from the maximum because the positive counterpart of the minimum is not representable.
constexpr Int128 minValue = -maxValue - 1;

TEST(Int128, DecimalStringCoversTheWholeRange) {
    EXPECT_EQ(decimalString(0), "0");
    EXPECT_EQ(decimalString(-42), "-42");
    EXPECT_EQ(decimalString(maxValue), "170141183460469231731687303715884105727");
    EXPECT_EQ(decimalString(minValue), "-170141183460469231731687303715884105728");
}

TEST(Int128, ParseDecimalDigitsAcceptsOnlyDigitsWithinRange) {
    EXPECT_EQ(decimalString(*parseDecimalDigits("007")), "7");
    EXPECT_EQ(parseDecimalDigits("170141183460469231731687303715884105727"), maxValue);
    EXPECT_FALSE(parseDecimalDigits("170141183460469231731687303715884105728"));
    // Sixty nines exceed even the unsigned 128-bit range.
    EXPECT_FALSE(parseDecimalDigits(std::string(60, '9')));
    EXPECT_FALSE(parseDecimalDigits(""));
    EXPECT_FALSE(parseDecimalDigits("-1"));
    EXPECT_FALSE(parseDecimalDigits("1 2"));
}

TEST(Int128, ArithmeticWrapsInsteadOfOverflowing) {
    EXPECT_EQ(wrappingAdd(maxValue, 1), minValue);
    // Twice the maximum is 2^128 - 2, which wraps to -2.
    EXPECT_EQ(wrappingMultiply(maxValue, 2), -2);
    EXPECT_EQ(wrappingMultiply(-3, 7), -21);
}

} // namespace
} // namespace textnorm
