#include "tn/en/Cardinal.h"

#include "lib/Int128.h"
#include "lib/TextUtilities.h"
#include "tn/en/NumberWords.h"

namespace textnorm::tn::en::cardinal {

namespace {

// The full unsigned 128-bit range: a 33-digit string that still fits is
// spoken, a larger value gives nothing.
std::optional<UInt128> unsignedValue(std::string_view digits) {
    constexpr UInt128 maximum = ~UInt128{0};
    UInt128 value = 0;
    for (char c : digits) {
        const auto digit = static_cast<unsigned>(c - '0');
        if (value > (maximum - digit) / 10) return std::nullopt;
        value = value * 10 + digit;
    }
    return value;
}

} // namespace

std::optional<std::string> parse(std::string_view text) {
    std::string_view rest = trimmed(text);
    if (rest.empty()) return std::nullopt;
    const bool negative = rest.front() == '-';
    if (negative) rest.remove_prefix(1);

    std::string digits;
    bool hadComma = false;
    for (char c : rest) {
        if (c == ',') {
            hadComma = true;
        } else if (c >= '0' && c <= '9') {
            digits.push_back(c);
        } else {
            return std::nullopt;
        }
    }
    if (digits.empty()) return std::nullopt;

    // Codes and zero-led numbers are read the way people read them out.
    const bool spelled = digits.size() >= 5 || (digits.size() >= 2 && digits.front() == '0');
    if (!hadComma && !negative && spelled) return spellDigits(digits);

    const auto value = unsignedValue(digits);
    if (!value) return std::nullopt;
    const std::string words = numberToWordsAnd(*value);
    return negative ? "minus " + words : words;
}

} // namespace textnorm::tn::en::cardinal
