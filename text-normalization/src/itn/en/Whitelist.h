#pragma once

#include <optional>
#include <string>
#include <string_view>

// Fixed spoken phrases replaced by their written forms ("doctor smith" is "dr. smith").
namespace textnorm::itn::en::whitelist {

// The written form of the whole text, or nothing when it is not of this class.
std::optional<std::string> parse(std::string_view text);

} // namespace textnorm::itn::en::whitelist
