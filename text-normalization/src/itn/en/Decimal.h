#pragma once

#include <optional>
#include <string>
#include <string_view>

// Spoken decimals ("three point one four") and large quantities ("five million" is "5 million").
namespace textnorm::itn::en::decimal {

// The written form of the whole text, or nothing when it is not of this class.
std::optional<std::string> parse(std::string_view text);

// A lower-cased "[minus|negative] [whole words] point <fraction words>"
// written with a decimal point; each fraction word adds its own digits.
std::optional<std::string> parsePointDecimal(std::string_view text);

} // namespace textnorm::itn::en::decimal
