#pragma once

#include <optional>
#include <string>
#include <string_view>

// Numbers read out digit by digit: telephone numbers with an optional country
// code, dotted numbers such as network addresses, identity numbers after
// "ssn", and short codes of spelled letters and number words ("r t x forty
// ninety" is "RTX 4090"). Only whole expressions come here, never spans of a
// sentence: words without a value are dropped, which would swallow the words
// around a number in running text.
namespace textnorm::itn::en::telephone {

// The written form of the whole text, or nothing when it is not of this class.
std::optional<std::string> parse(std::string_view text);

// A lower-cased telephone number, with "plus" and a country code or without.
std::optional<std::string> parsePhoneNumber(std::string_view text);

// The digits of the words, with "double" and "triple" repeating the next
// digit; words without a value are dropped. Nothing when no digit is read.
std::optional<std::string> parseDigitSequenceWithDouble(std::string_view text);

// '0' for "zero", "oh" and "o", '1' to '9' for "one" to "nine".
std::optional<char> wordToDigit(std::string_view word);

// "ten" to "nineteen".
bool isTeenWord(std::string_view word);

// "twenty" to "ninety".
bool isTensWord(std::string_view word);

// Whether any whitespace-separated word is a scale word ("hundred", ...).
bool hasScaleWords(std::string_view text);

// Whether a group of spelled letters is an abbreviation written in capitals.
bool shouldUppercaseAbbrev(std::string_view letters);

} // namespace textnorm::itn::en::telephone
