#pragma once

#include <optional>
#include <string>
#include <string_view>

// One token mixing letters, digits and symbols, spoken piece by piece
// ("abc123" is "abc one two three", "AT&T" is "AT and T", "C#" is "C hash").
namespace textnorm::tn::en::word {

// The spoken form of the whole text, or nothing when it is not of this class.
std::optional<std::string> parse(std::string_view text);

} // namespace textnorm::tn::en::word
