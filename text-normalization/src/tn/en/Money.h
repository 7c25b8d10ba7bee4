#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

// Written amounts of money ("$25" is "twenty five dollars", "€3.50" is
// "three euros fifty cents", "$2k" is "two thousand dollars", "$25/hr" is
// "twenty five dollars per hour").
namespace textnorm::tn::en::money {

// The spoken form of the whole text, or nothing when it is not of this class.
std::optional<std::string> parse(std::string_view text);

// The words of a whole amount, with "and" before a last group below a
// hundred ("one thousand and five").
std::string amountWords(std::int64_t n);

} // namespace textnorm::tn::en::money
