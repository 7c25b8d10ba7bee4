#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace velmora {

// The text without white space and line breaks at either end (space
// separators, tab, U+000A to U+000D, U+0085, U+2028, U+2029); nothing when
// nothing is left.
std::optional<std::string> nonEmpty(std::string_view text);

// The text without spaces, tabs and carriage returns at either end; nothing
// when nothing is left. Line feeds stay, so a transcript that ends in a
// line break keeps it.
std::optional<std::string> nonEmptyTranscript(std::string_view text);

} // namespace velmora
