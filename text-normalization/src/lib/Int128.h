#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace textnorm {

// Spoken numbers reach "sextillion", past the 64-bit range, so readers carry
// signed 128-bit values.
using Int128 = __int128;
using UInt128 = unsigned __int128;

// Two's-complement arithmetic that wraps instead of overflowing: the number
// readers accept any chain of words, and a silly one (thirty "hundred"s in a
// row) must give some value rather than undefined behaviour.
Int128 wrappingAdd(Int128 lhs, Int128 rhs);
Int128 wrappingMultiply(Int128 lhs, Int128 rhs);

// Plain decimal digits with a leading "-" for negative values, no grouping.
std::string decimalString(Int128 value);

// A non-empty run of ASCII digits read as a non-negative value; nothing for
// any other character or for a value above 2^127 - 1.
std::optional<Int128> parseDecimalDigits(std::string_view digits);

} // namespace textnorm
