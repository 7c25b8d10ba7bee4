#pragma once

#include <optional>
#include <string>
#include <string_view>

// Written decimal numbers and scaled quantities ("3.14" is "three point one
// four", "1.5 million" is "one point five million", "2.5 K" is "two point
// five K").
namespace textnorm::tn::en::decimal {

// The spoken form of the whole text, or nothing when it is not of this class.
std::optional<std::string> parse(std::string_view text);

} // namespace textnorm::tn::en::decimal
