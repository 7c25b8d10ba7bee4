#pragma once

#include "lib/Int128.h"

#include <optional>
#include <span>
#include <string>
#include <string_view>

// Reads English number words as spoken ("two hundred thirty four", "one two
// three", "nineteen hundred eighty four"). Every spoken-side class that holds
// number words hands them to these readers.
namespace textnorm::itn::en::cardinal {

// Either of the two readers below.
using NumberReader = std::optional<Int128> (*)(std::string_view text);

// The standard reader: any case, any white space; "a" and "and" are dropped.
std::optional<Int128> wordsToNumber(std::string_view text);

// Reads group by group as pilots and controllers speak ("one twenty three"
// is 123) unless a scale word asks for the standard reading.
std::optional<Int128> wordsToNumberAviation(std::string_view text);

// The accumulating reader over lower-case words with "a" and "and" already
// removed.
std::optional<Int128> grammaticalWordsToNumber(std::span<const std::string_view> words);

// The value of a lower-case scale word ("hundred", "thousand", ...,
// "sextillion", "lakh", "crore").
std::optional<Int128> scaleValue(std::string_view word);

// Whether the readers above know a lower-case word as a number: a unit, a
// teen, a tens or a scale word, or "oh" and "o" for zero.
bool isNumberWord(std::string_view word);

// '0' for "zero", "oh" and "o", '1' to '9' for "one" to "nine".
std::optional<char> singleDigitChar(std::string_view word);

// The whole text as a signed number in plain decimal, read by `reader`; a
// lone "zero" and a capitalised "Twelve" stay words.
std::optional<std::string> parseWithReading(std::string_view text, NumberReader reader);

} // namespace textnorm::itn::en::cardinal
