#pragma once

#include <optional>
#include <string>
#include <string_view>

// Fixed spoken phrases replaced by their written forms ("doctor smith" is "dr. smith").
namespace textnorm::itn::en::whitelist {

// The written form of the whole text, or nothing when it is not of this class.
std::optional<std::string> parse(std::string_view text);

// Whether the whole text, ignoring letter case and outer white space, is one
// of the spoken phrases: a sentence replaces a phrase only on its own, so
// the words around it are left to the other classes.
bool isPhrase(std::string_view text);

} // namespace textnorm::itn::en::whitelist
