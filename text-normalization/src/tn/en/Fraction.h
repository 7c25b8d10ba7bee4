#pragma once

#include <optional>
#include <string>
#include <string_view>

// Written fractions and mixed numbers ("3/4" is "three quarters", "1 1/2" is
// "one and a half").
namespace textnorm::tn::en::fraction {

// The spoken form of the whole text, or nothing when it is not of this class.
std::optional<std::string> parse(std::string_view text);

// One fraction written numerator "/" denominator; with `allowAHalf` one half
// is "a half", as the fraction of a mixed number says it.
std::optional<std::string> parseSimple(std::string_view text, bool allowAHalf);

} // namespace textnorm::tn::en::fraction
