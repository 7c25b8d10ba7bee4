#pragma once

#include <optional>
#include <string>
#include <string_view>

// Spelled letters with a number ("b two" is "b2") and a number before a punctuation mark ("twenty one?" is "21 ?").
namespace textnorm::itn::en::word {

// The written form of the whole text, or nothing when it is not of this class.
std::optional<std::string> parse(std::string_view text);

} // namespace textnorm::itn::en::word
