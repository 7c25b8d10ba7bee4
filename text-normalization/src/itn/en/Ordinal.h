#pragma once

#include <optional>
#include <string>
#include <string_view>

// Spoken ordinals with their suffix ("twenty first" is "21st").
namespace textnorm::itn::en::ordinal {

// The written form of the whole text, or nothing when it is not of this class.
std::optional<std::string> parse(std::string_view text);

// Whether a lower-case word is an ordinal this class reads ("first",
// "twentieth", "hundredth").
bool isOrdinalWord(std::string_view word);

} // namespace textnorm::itn::en::ordinal
