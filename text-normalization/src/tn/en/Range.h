#pragma once

#include <optional>
#include <string>
#include <string_view>

// Ranges, sums and dimensions joined by "-", "+" or "x" ("5-10" is "five -
// ten", "1990-95" is "nineteen ninety to ninety five", "$5-$10" is "five
// dollars to ten dollars", "2x4" is "two x four", "mid-1990s" is "mid
// nineteen nineties").
namespace textnorm::tn::en::range {

// The spoken form of the whole text, or nothing when it is not of this class.
std::optional<std::string> parse(std::string_view text);

} // namespace textnorm::tn::en::range
