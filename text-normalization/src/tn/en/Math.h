#pragma once

#include <optional>
#include <string>
#include <string_view>

// Simple equations of whole numbers and variables ("2+2=4" is "two plus two
// equals four", "x = 5" is "x equals five").
namespace textnorm::tn::en::math {

// The spoken form of the whole text, or nothing when it is not of this class.
std::optional<std::string> parse(std::string_view text);

} // namespace textnorm::tn::en::math
