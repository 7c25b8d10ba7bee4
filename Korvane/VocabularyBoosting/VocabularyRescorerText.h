#pragma once

// Text helpers shared by the rescorer's own source files; not for callers.

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace korvane::rescoring {

// One user-perceived character that is a letter or a number (judged by its
// first scalar).
bool isLetterOrNumber(std::string_view character);
// The comparison form with a typographic apostrophe kept as "'".
std::string foldedForm(std::string_view text);
// Only the letters and numbers of the folded form.
std::string compactForm(std::string_view text);
// The non-empty pieces of a folded form between spaces.
std::vector<std::string> foldedWords(std::string_view folded);
// Without a final "'s", or else without the apostrophe of a final "s'".
std::string possessiveStripped(std::string folded);
std::size_t characterCount(std::string_view text);
// The text without its last `count` user-perceived characters.
std::string_view droppingLastCharacters(std::string_view text, std::size_t count);
// "%.2f", as diagnostics print scores.
std::string twoDecimals(double value);
std::string joined(const std::vector<std::string>& words, std::string_view separator);

} // namespace korvane::rescoring
