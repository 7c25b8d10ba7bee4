#pragma once

#include <optional>
#include <string>
#include <string_view>

// Spoken fractions as numerator, slash and denominator ("three quarters" is "3/4").
namespace textnorm::itn::en::fraction {

// The written form of the whole text, or nothing when it is not of this class.
std::optional<std::string> parse(std::string_view text);

} // namespace textnorm::itn::en::fraction
