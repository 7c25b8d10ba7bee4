#pragma once

#include <optional>
#include <string>
#include <string_view>

// A spoken punctuation name as its mark ("question mark" is "?").
namespace textnorm::itn::en::punctuation {

// The written form of the whole text, or nothing when it is not of this class.
std::optional<std::string> parse(std::string_view text);

} // namespace textnorm::itn::en::punctuation
