/*
 * Classifies single scalars and cuts scalar strings into pieces. ASCII is settled here by range,
 * and other scalars go to the platform's Unicode data where a property is needed. The trimming and
 * white-space splitting both rest on isWhiteSpace, so they agree on what a blank is. Nothing here
 * keeps state, and the string functions return copies that do not depend on the input's lifetime.
 */
#include "Korvane/TTS/Vireon/VireonScalar.h"

#include "platform/unicode/UnicodeText.h"

namespace korvane::VireonScalar {

bool isWhiteSpace(char32_t scalar) {
    // U+0009 to U+000D are tab, line feed, vertical tab, form feed and carriage return.
    if (scalar <= 0x7F) return scalar == U' ' || (scalar >= 0x09 && scalar <= 0x0D);
    return platform::unicode::isWhiteSpace(scalar);
}

bool isAsciiDigit(char32_t scalar) {
    return scalar >= U'0' && scalar <= U'9';
}

bool isAsciiLetter(char32_t scalar) {
    return (scalar >= U'a' && scalar <= U'z') || isAsciiUppercase(scalar);
}

bool isAsciiUppercase(char32_t scalar) {
    return scalar >= U'A' && scalar <= U'Z';
}

bool isAsciiPunctuation(char32_t scalar) {
    return (scalar >= 0x21 && scalar <= 0x2F) || (scalar >= 0x3A && scalar <= 0x40) ||
           (scalar >= 0x5B && scalar <= 0x60) || (scalar >= 0x7B && scalar <= 0x7E);
}

bool isAlphanumeric(char32_t scalar) {
    if (scalar <= 0x7F) return isAsciiLetter(scalar) || isAsciiDigit(scalar);
    if (platform::unicode::isAlphabetic(scalar)) return true;
    using platform::unicode::GeneralCategory;
    // Reached by numbers that are not alphabetic, such as '²' or '½'. A lone combining accent such
    // as U+0301 passes neither test.
    const GeneralCategory category = platform::unicode::generalCategory(scalar);
    return category == GeneralCategory::decimalNumber || category == GeneralCategory::letterNumber ||
           category == GeneralCategory::otherNumber;
}

std::u32string trimWhitespace(std::u32string_view scalars) {
    std::size_t begin = 0;
    std::size_t end = scalars.size();
    while (begin < end && isWhiteSpace(scalars[begin])) ++begin;
    while (end > begin && isWhiteSpace(scalars[end - 1])) --end;
    return std::u32string(scalars.substr(begin, end - begin));
}

std::vector<std::u32string> splitWhitespace(std::u32string_view scalars) {
    std::vector<std::u32string> pieces;
    std::u32string piece;
    for (char32_t scalar : scalars) {
        if (!isWhiteSpace(scalar)) {
            piece.push_back(scalar);
        } else if (!piece.empty()) {
            // A moved-from string has an unspecified value, so it is cleared before the next piece
            // is collected.
            pieces.push_back(std::move(piece));
            piece.clear();
        }
    }
    if (!piece.empty()) pieces.push_back(std::move(piece));
    return pieces;
}

std::vector<std::u32string> split(std::u32string_view scalars, char32_t separator) {
    // Starting with one empty piece keeps back() valid and makes empty input give one empty piece.
    // "a,,b" split at ',' gives "a", "" and "b".
    std::vector<std::u32string> pieces(1);
    for (char32_t scalar : scalars) {
        if (scalar == separator) {
            pieces.emplace_back();
        } else {
            pieces.back().push_back(scalar);
        }
    }
    return pieces;
}

// One scalar above U+007F refuses the whole text. Empty input gives an empty string, not an empty
// optional.
std::optional<std::string> ascii(std::u32string_view scalars) {
    std::string text;
    text.reserve(scalars.size());
    for (char32_t scalar : scalars) {
        if (scalar > 0x7F) return std::nullopt;
        text.push_back(static_cast<char>(scalar));
    }
    return text;
}

} // namespace korvane::VireonScalar
