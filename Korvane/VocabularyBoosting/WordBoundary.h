#pragma once

#include <string>
#include <string_view>

namespace korvane {

// The mark a SentencePiece vocabulary puts before a piece that starts a word.
inline constexpr std::string_view wordStartMark = "\u2581";

// Whether a token piece begins a word: it starts with the word-start mark
// U+2581 or with a space.
bool isWordBoundary(std::string_view piece);
// The piece without that one leading mark or space; any other piece as is.
std::string stripWordBoundaryPrefix(std::string_view piece);

} // namespace korvane
