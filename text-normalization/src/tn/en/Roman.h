#pragma once

#include <optional>
#include <string>
#include <string_view>

// Roman numerals after a heading word or a name ("Chapter IV" is "Chapter
// four", "Henry VIII" is "Henry eighth").
namespace textnorm::tn::en::roman {

// The spoken form of the whole text, or nothing when it is not of this class.
std::optional<std::string> parse(std::string_view text);

} // namespace textnorm::tn::en::roman
