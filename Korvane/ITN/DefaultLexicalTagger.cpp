#include "Korvane/ITN/DefaultLexicalTagger.h"

#include "platform/unicode/UnicodeText.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <string>

namespace korvane {

namespace {

bool isSpace(char c) {
    return std::isspace(static_cast<unsigned char>(c)) != 0;
}

// The word without the marks around it, in lower case.
std::string bareWord(std::string_view word) {
    std::string bare;
    for (char c : word) {
        if (std::isalnum(static_cast<unsigned char>(c)) || c == '\'' || static_cast<unsigned char>(c) >= 0x80)
            bare.push_back(c);
    }
    return platform::unicode::lowercased(bare);
}

constexpr std::array<std::string_view, 58> nounIntroducers{
    // Determiners.
    "a", "an", "the", "this", "that", "these", "those", "each", "every", "some", "any", "no", "another", "which",
    "what", "whose",
    // Possessives.
    "my", "your", "his", "her", "its", "our", "their",
    // Number words.
    "one", "two", "three", "four", "five", "six", "seven", "eight", "nine", "ten", "eleven", "twelve", "thirteen",
    "fourteen", "fifteen", "sixteen", "seventeen", "eighteen", "nineteen", "twenty", "thirty", "forty", "fifty",
    "sixty", "seventy", "eighty", "ninety", "hundred", "thousand", "first", "second", "third", "last", "next",
    "several"};

bool introducesNoun(const std::string& word) {
    if (word.size() > 2 && word.compare(word.size() - 2, 2, "'s") == 0) return true;
    return std::find(nounIntroducers.begin(), nounIntroducers.end(), word) != nounIntroducers.end();
}

} // namespace

std::optional<LexicalClass> DefaultLexicalTagger::wordTag(std::string_view text, std::size_t offset) const {
    if (offset >= text.size() || isSpace(text[offset])) return std::nullopt;
    std::size_t start = offset;
    while (start > 0 && !isSpace(text[start - 1])) --start;
    std::size_t end = offset;
    while (end < text.size() && !isSpace(text[end])) ++end;

    std::size_t previousEnd = start;
    while (previousEnd > 0 && isSpace(text[previousEnd - 1])) --previousEnd;
    std::size_t previousStart = previousEnd;
    while (previousStart > 0 && !isSpace(text[previousStart - 1])) --previousStart;
    std::size_t nextStart = end;
    while (nextStart < text.size() && isSpace(text[nextStart])) ++nextStart;
    std::size_t nextEnd = nextStart;
    while (nextEnd < text.size() && !isSpace(text[nextEnd])) ++nextEnd;

    const std::string previous = bareWord(text.substr(previousStart, previousEnd - previousStart));
    const std::string next = bareWord(text.substr(nextStart, nextEnd - nextStart));
    if ((!previous.empty() && introducesNoun(previous)) || next == "of") return LexicalClass::noun;
    return std::nullopt;
}

} // namespace korvane
