#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

// Spoken amounts of money: dollars and cents ("five dollars and fifty cents"
// is "$5.50"), and won, yen and yuan with a scale word ("ten billion won" is
// "₩10 billion").
namespace textnorm::itn::en::money {

// The written amount of the whole text, or nothing when it is not of this class.
std::optional<std::string> parse(std::string_view text);

// The dollar count of lower-case words before "dollars", with the price
// readings "twelve hundred" (1200) and "five fifty" (550).
std::optional<std::int64_t> parseMoneyNumber(std::string_view text);

// The words after "point", one digit each ("oh five" is "05"); no words
// give the empty string.
std::optional<std::string> parseDecimalDigits(std::string_view text);

} // namespace textnorm::itn::en::money
