/*
 * Reads simple fractions and mixed numbers into words. `parse` closes up the spaces round the
 * slash, so that a space still left can only part a whole number from its fraction, and
 * `parseSimple` reads the fraction itself. Both numbers of a fraction and the whole number go
 * through `signedValue`, and one that is malformed or too large makes the whole text fail.
 */
#include "tn/en/Fraction.h"

#include "lib/TextUtilities.h"
#include "tn/en/NumberWords.h"
#include "tn/en/Ordinal.h"

#include <charconv>
#include <cstdint>

namespace textnorm::tn::en::fraction {

namespace {

// An optional "+" or "-" and ASCII digits that fit a signed 64-bit value.
std::optional<std::int64_t> signedValue(std::string_view text) {
    std::string_view digits = text;
    if (!digits.empty() && (digits.front() == '+' || digits.front() == '-')) digits.remove_prefix(1);
    if (digits.empty()) return std::nullopt;
    for (char c : digits) {
        if (c < '0' || c > '9') return std::nullopt;
    }
    // The "+" is dropped; a "-" stays for the conversion to see.
    const std::string_view number = text.front() == '+' ? text.substr(1) : text;
    // `from_chars` takes a leading "-" but not a "+", which is why the "+" had to go first.
    std::int64_t value = 0;
    const auto [end, error] = std::from_chars(number.data(), number.data() + number.size(), value);
    if (error != std::errc{} || end != number.data() + number.size()) return std::nullopt;
    return value;
}

bool isOrdinalSuffix(std::string_view letters) {
    std::string lower(letters);
    for (char& c : lower) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return lower == "st" || lower == "nd" || lower == "rd" || lower == "th";
}

bool allDigits(std::string_view text) {
    for (char c : text) {
        if (c < '0' || c > '9') return false;
    }
    return true;
}

// Only a numerator of exactly 1 takes the singular. Denominators 2, 3 and 4 have their own words;
// the others are built from the ordinal, so 3/8 gives "eighths".
std::string denominatorWords(std::int64_t numerator, std::int64_t denominator) {
    const bool one = numerator == 1;
    switch (denominator) {
    case 2:
        return one ? "half" : "halves";
    case 3:
        return one ? "third" : "thirds";
    case 4:
        return one ? "quarter" : "quarters";
    default:
        return ordinal::numberToOrdinalWords(denominator) + (one ? "" : "s");
    }
}

// Makes one pass from left to right and does not search the replaced text again. `from` must not
// be empty, or `start` would never move on.
std::string replacedAll(std::string_view text, std::string_view from, std::string_view to) {
    std::string result;
    std::size_t start = 0;
    for (std::size_t found = text.find(from); found != std::string_view::npos; found = text.find(from, start)) {
        result.append(text.substr(start, found - start));
        result.append(to);
        start = found + from.size();
    }
    result.append(text.substr(start));
    return result;
}

} // namespace

std::optional<std::string> parseSimple(std::string_view text, bool allowAHalf) {
    const std::size_t slash = text.find('/');
    if (slash == std::string_view::npos) return std::nullopt;
    const auto numerator = signedValue(trimmed(text.substr(0, slash)));
    if (!numerator) return std::nullopt;

    // "1/4th" names its denominator as an ordinal.
    std::string_view below = trimmed(text.substr(slash + 1));
    // The size test leaves at least one digit before the ending. With the ending removed, "1/4th"
    // is read as "1/4" and gives "one quarter".
    if (below.size() > 2 && isOrdinalSuffix(below.substr(below.size() - 2)) &&
        allDigits(below.substr(0, below.size() - 2))) {
        below.remove_suffix(2);
    }
    const auto denominator = signedValue(below);
    // A second slash ends up in the denominator and fails here, so "1/2/2024" is not taken for a
    // fraction.
    if (!denominator) return std::nullopt;

    if (*denominator == 1) return numberToWords(*numerator) + " over one";
    if (*numerator == 1 && *denominator == 2 && allowAHalf) return "a half";
    return numberToWords(*numerator) + " " + denominatorWords(*numerator, *denominator);
}

std::optional<std::string> parse(std::string_view text) {
    const std::string_view whole = trimmed(text);
    if (whole.find('/') == std::string_view::npos) return std::nullopt;
    // "1 / 2" becomes "1/ 2" and then "1/2". One space on each side of the slash is removed.
    const std::string closed = replacedAll(replacedAll(whole, " /", "/"), "/ ", "/");

    const std::size_t space = closed.find(' ');
    // A fraction alone says "one half"; only after a whole number is it "a half", so "1 1/2" gives
    // "one and a half".
    if (space == std::string::npos) return parseSimple(closed, false);
    const std::string_view closedView = closed;
    const auto integer = signedValue(trimmed(closedView.substr(0, space)));
    if (!integer) return std::nullopt;
    const auto part = parseSimple(trimmed(closedView.substr(space + 1)), true);
    if (!part) return std::nullopt;
    return numberToWords(*integer) + " and " + *part;
}

} // namespace textnorm::tn::en::fraction
