/*
 * Does wrapping 64-bit and 128-bit arithmetic by a detour through unsigned types, and converts
 * between 128-bit values and decimal text.
 */
#include "lib/Int128.h"

#include <algorithm>

namespace textnorm {

namespace {

// Computed unsigned, since 2^127 itself does not fit the signed type.
constexpr UInt128 maxInt128 = (UInt128{1} << 127) - 1;

} // namespace

Int128 wrappingAdd(Int128 lhs, Int128 rhs) {
    return static_cast<Int128>(static_cast<UInt128>(lhs) + static_cast<UInt128>(rhs));
}

Int128 wrappingMultiply(Int128 lhs, Int128 rhs) {
    return static_cast<Int128>(static_cast<UInt128>(lhs) * static_cast<UInt128>(rhs));
}

// Drops the upper half: 2^64 + 5 gives 5, and 2^63 gives the most negative 64-bit value.
std::int64_t low64Bits(Int128 value) {
    return static_cast<std::int64_t>(static_cast<std::uint64_t>(static_cast<UInt128>(value)));
}

std::int64_t wrappingAdd64(std::int64_t lhs, std::int64_t rhs) {
    return static_cast<std::int64_t>(static_cast<std::uint64_t>(lhs) + static_cast<std::uint64_t>(rhs));
}

std::int64_t wrappingSubtract64(std::int64_t lhs, std::int64_t rhs) {
    return static_cast<std::int64_t>(static_cast<std::uint64_t>(lhs) - static_cast<std::uint64_t>(rhs));
}

std::int64_t wrappingMultiply64(std::int64_t lhs, std::int64_t rhs) {
    return static_cast<std::int64_t>(static_cast<std::uint64_t>(lhs) * static_cast<std::uint64_t>(rhs));
}

std::string decimalString(Int128 value) {
    // The magnitude is taken in unsigned arithmetic so that the most
    // negative value prints too.
    const bool negative = value < 0;
    UInt128 magnitude = negative ? UInt128{0} - static_cast<UInt128>(value) : static_cast<UInt128>(value);
    std::string digits;
    // The body runs once even for zero, which therefore prints as "0".
    do {
        digits.push_back(static_cast<char>('0' + static_cast<int>(magnitude % 10)));
        magnitude /= 10;
    } while (magnitude != 0);
    // Digits were collected from the last to the first, so the sign goes at the end before
    // reversing: -42 is built as "24-".
    if (negative) digits.push_back('-');
    std::reverse(digits.begin(), digits.end());
    return digits;
}

std::optional<Int128> parseDecimalDigits(std::string_view digits) {
    if (digits.empty()) return std::nullopt;
    UInt128 value = 0;
    for (char c : digits) {
        if (c < '0' || c > '9') return std::nullopt;
        const auto digit = static_cast<unsigned>(c - '0');
        // Tested before multiplying, so the value never passes the limit. The limit ends in 7:
        // when the value equals the limit without that last digit, a 7 is still accepted and an 8
        // is refused.
        if (value > (maxInt128 - digit) / 10) return std::nullopt;
        value = value * 10 + digit;
    }
    return static_cast<Int128>(value);
}

} // namespace textnorm
