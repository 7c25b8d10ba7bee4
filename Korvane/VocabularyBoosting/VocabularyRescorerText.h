#pragma once

// Text and time helpers shared by the rescorer's own source files; not for
// callers.

#include "Korvane/ML/ModelOutputNumbers.h"

#include <cstddef>
#include <cstdint>
#include <limits>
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

// A time in frames (seconds over the frame duration, floored or ceiled or
// not) as a frame index, the fraction dropped. Word times come from model
// outputs: a NaN or a time far outside the audio lands at a bound (NaN at
// the lower one) instead of being cast, and the bounds leave room for the
// margin arithmetic that follows.
inline int frameIndex(double frames) {
    constexpr std::int64_t bound = std::numeric_limits<int>::max() / 4;
    return static_cast<int>(ModelOutputNumbers::clampedIndex(frames, -bound, bound));
}

} // namespace korvane::rescoring
