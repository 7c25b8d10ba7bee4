#include "tn/en/Roman.h"

#include "lib/TextUtilities.h"
#include "tn/en/NumberWords.h"
#include "tn/en/Ordinal.h"

#include <array>
#include <cstdint>

namespace textnorm::tn::en::roman {

namespace {

// Headings number their parts with a cardinal; names take an ordinal.
constexpr std::array<std::string_view, 6> headingWords = {"part",    "class",   "chapter",
                                                          "article", "section", "paragraph"};

std::optional<std::int64_t> digitValue(char c) {
    switch (c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c) {
    case 'I':
        return 1;
    case 'V':
        return 5;
    case 'X':
        return 10;
    case 'L':
        return 50;
    case 'C':
        return 100;
    case 'D':
        return 500;
    case 'M':
        return 1000;
    default:
        return std::nullopt;
    }
}

// Read from the right: a digit smaller than one already seen is taken
// away. Malformed numerals ("IIII", "IC") still give a value; the text
// around them decides whether they are numerals at all.
std::optional<std::int64_t> numeralValue(std::string_view numeral) {
    std::int64_t value = 0;
    std::int64_t largest = 0;
    for (auto it = numeral.rbegin(); it != numeral.rend(); ++it) {
        const auto digit = digitValue(*it);
        if (!digit) return std::nullopt;
        if (*digit < largest) {
            value -= *digit;
        } else {
            value += *digit;
            largest = *digit;
        }
    }
    return value;
}

bool looksLikeName(std::string_view head) {
    if (head.size() < 2 || head.front() < 'A' || head.front() > 'Z') return false;
    for (char c : head.substr(1)) {
        if (c < 'a' || c > 'z') return false;
    }
    return true;
}

} // namespace

std::optional<std::string> parse(std::string_view text) {
    const std::string_view whole = trimmed(text);
    const std::size_t space = whole.find(' ');
    if (space == std::string_view::npos) return std::nullopt;
    const std::string_view head = whole.substr(0, space);
    const std::string_view numeral = trimmed(whole.substr(space + 1));
    if (numeral.empty()) return std::nullopt;
    const auto value = numeralValue(numeral);
    if (!value) return std::nullopt;

    const std::string lowerHead = lowercased(head);
    for (std::string_view heading : headingWords) {
        if (lowerHead == heading) return std::string(head) + " " + numberToWords(*value);
    }
    // "Henry V" is too often a name and an initial to read as a numeral.
    if (numeral.size() < 2 || !looksLikeName(head)) return std::nullopt;
    return std::string(head) + " " + ordinal::numberToOrdinalWords(*value);
}

} // namespace textnorm::tn::en::roman
