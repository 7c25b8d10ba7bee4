#pragma once

#include <cstdint>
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

// The classes that write amounts, dates and times keep 64-bit values: a
// reading past that range keeps its low 64 bits, and their sums and
// products wrap the same way, computed unsigned so nothing overflows.
std::int64_t low64Bits(Int128 value);
std::int64_t wrappingAdd64(std::int64_t lhs, std::int64_t rhs);
std::int64_t wrappingSubtract64(std::int64_t lhs, std::int64_t rhs);
std::int64_t wrappingMultiply64(std::int64_t lhs, std::int64_t rhs);

// Plain decimal digits with a leading "-" for negative values, no grouping.
std::string decimalString(Int128 value);

// A non-empty run of ASCII digits read as a non-negative value; nothing for
// any other character or for a value above 2^127 - 1.
std::optional<Int128> parseDecimalDigits(std::string_view digits);

} // namespace textnorm
