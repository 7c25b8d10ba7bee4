#pragma once

#include "platform/unicode/UnicodeText.h"

#include <algorithm>
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

// Character questions the LuxTTS converter asks of words and
// pronunciations; a character is a user-perceived character.
namespace korvane::luxttstext {

inline std::vector<std::string> characters(std::string_view text) {
    return platform::unicode::graphemeClusters(text);
}

inline char32_t firstScalar(std::string_view character) {
    const std::u32string scalars = platform::unicode::unicodeScalars(character);
    return scalars.empty() ? U'\0' : scalars.front();
}

// A letter as words count them: its first scalar is alphabetic.
inline bool isLetter(std::string_view character) {
    return !character.empty() && platform::unicode::isAlphabetic(firstScalar(character));
}

inline bool isUpper(std::string_view character) {
    return platform::unicode::isUppercaseCharacter(character);
}

inline bool isLower(std::string_view character) {
    return platform::unicode::isLowercaseCharacter(character);
}

inline std::string replacingCurlyApostrophes(std::string_view text) {
    std::string result(text);
    for (std::size_t at = 0; (at = result.find("’", at)) != std::string::npos;) result.replace(at, 3, "'");
    return result;
}

// Lower case with "’" read as "'".
inline std::string foldedWord(std::string_view word) {
    return platform::unicode::lowercased(replacingCurlyApostrophes(word));
}

inline bool endsWith(std::string_view text, std::string_view suffix) {
    return text.size() >= suffix.size() && text.substr(text.size() - suffix.size()) == suffix;
}

// The text without its last `count` characters.
inline std::string droppingLastCharacters(std::string_view text, std::size_t count) {
    const std::vector<std::string> all = characters(text);
    std::string result;
    for (std::size_t i = 0; i + count < all.size(); ++i) result += all[i];
    return result;
}

inline constexpr std::string_view primaryStress = "ˈ";
inline constexpr std::string_view secondaryStress = "ˌ";

inline bool isStressMark(std::string_view character) {
    return character == primaryStress || character == secondaryStress;
}

// The vowel letters of the pronunciations, for linking and stress placement.
inline bool isWordFormVowel(std::string_view character) {
    static const std::vector<std::string> vowels = characters("aeiouæɑɐɔəɛɜɪʊʌʉɒɚᵻ");
    return std::find(vowels.begin(), vowels.end(), character) != vowels.end();
}

inline bool isInSet(std::string_view character, std::initializer_list<std::string_view> set) {
    return std::find(set.begin(), set.end(), character) != set.end();
}

inline std::string lastCharacter(std::string_view text) {
    return std::string(platform::unicode::lastGraphemeCluster(text));
}

// Written in capitals throughout, at least two characters, letters only.
inline bool isCapitalised(std::string_view word) {
    const std::vector<std::string> all = characters(word);
    return all.size() >= 2 && platform::unicode::uppercased(word) == word &&
           std::all_of(all.begin(), all.end(), [](const std::string& c) { return isLetter(c); });
}

} // namespace korvane::luxttstext
