/*
 * Tries spelled letters closed by a number word first, then falls through to a number followed by
 * one punctuation mark.
 */
#include "itn/en/Word.h"

#include "itn/en/Cardinal.h"
#include "lib/TextUtilities.h"

#include <vector>

namespace textnorm::itn::en::word {

namespace {

bool isAsciiLetter(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

bool isAsciiPunctuation(char c) {
    return (c >= 33 && c <= 47) || (c >= 58 && c <= 64) || (c >= 91 && c <= 96) || (c >= 123 && c <= 126);
}

} // namespace

std::optional<std::string> parse(std::string_view text) {
    const std::vector<std::string_view> words = splitWhitespace(text);
    if (words.size() >= 2) {
        std::string letters;
        bool spelled = true;
        // Every word but the last must be a single ASCII letter, so "b twenty one" stops at
        // "twenty". The letters keep their case.
        for (std::size_t index = 0; index + 1 < words.size() && spelled; ++index) {
            spelled = words[index].size() == 1 && isAsciiLetter(words[index].front());
            if (spelled) letters.push_back(words[index].front());
        }
        if (spelled) {
            if (const auto number = cardinal::wordsToNumber(words.back())) return letters + decimalString(*number);
        }
    }

    // Two characters or more guarantee a last byte with something before it, and an ASCII byte is
    // never part of a longer UTF-8 character, so cutting one byte is enough.
    if (scalarCount(text) > 1 && isAsciiPunctuation(text.back())) {
        const auto number = cardinal::parseWithReading(text.substr(0, text.size() - 1), cardinal::wordsToNumber);
        if (number) return *number + " " + text.back();
    }
    return std::nullopt;
}

} // namespace textnorm::itn::en::word
