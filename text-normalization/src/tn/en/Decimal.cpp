/*
 * Turns a number with a decimal point, or a whole number with a scale, into words and gives
 * nothing for other text. `parse` trims the text, lets `splitScale` cut a scale off the end, then
 * reads the rest by whether it has a point. The integer part must fit a signed 64-bit value, while
 * the digits after the point are spoken one by one and may run to any length. No state is kept
 * between calls.
 */
#include "tn/en/Decimal.h"

#include "lib/TextUtilities.h"
#include "tn/en/NumberWords.h"

#include <array>
#include <charconv>
#include <cstdint>

namespace textnorm::tn::en::decimal {

namespace {

// Tested in this order; written exactly so, in lower case.
constexpr std::array<std::string_view, 6> scaleWords = {"billion",     "million",     "trillion",
                                                        "quadrillion", "quintillion", "thousand"};

constexpr std::string_view scaleLetters = "KMBGT";

// True for an empty text too; `parse` relies on this to let ".5" through with no integer part.
bool allDigits(std::string_view text) {
    for (char c : text) {
        if (c < '0' || c > '9') return false;
    }
    return true;
}

// A non-empty run of ASCII digits that fits a signed 64-bit value.
std::optional<std::int64_t> digitValue(std::string_view digits) {
    if (digits.empty() || !allDigits(digits)) return std::nullopt;
    std::int64_t value = 0;
    const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
    if (error != std::errc{} || end != digits.data() + digits.size()) return std::nullopt;
    return value;
}

// Both views point into the caller's text or the table above, so they must not outlive that text.
// An empty scale means that none was found.
struct Scaled {
    std::string_view number;
    std::string_view scale;
};

Scaled splitScale(std::string_view text) {
    for (std::string_view word : scaleWords) {
        if (!text.ends_with(word)) continue;
        // The space before the word is optional, so "5million" splits just as "5 million" does. A
        // bare "million" has no number before it and is not split.
        const std::string_view before = trimmed(text.substr(0, text.size() - word.size()));
        if (!before.empty()) return {before, word};
    }
    // A single letter stands for a scale only after a space: "2.5K" reads
    // too much like a code.
    if (text.size() >= 2 && scaleLetters.find(text.back()) != std::string_view::npos && text[text.size() - 2] == ' ') {
        const std::string_view before = trimmed(text.substr(0, text.size() - 1));
        if (!before.empty()) return {before, text.substr(text.size() - 1)};
    }
    return {text, {}};
}

} // namespace

std::optional<std::string> parse(std::string_view text) {
    const std::string_view whole = trimmed(text);
    if (whole.empty()) return std::nullopt;
    const auto [number, scale] = splitScale(whole);

    std::string spoken;
    const std::size_t point = number.find('.');
    if (point != std::string_view::npos) {
        // The sign is spoken from the text and not from the converted value, so "-0.5" keeps its
        // "minus" although its integer part is 0.
        const bool negative = number.front() == '-' && point != 0;
        const std::string_view integer = number.substr(negative ? 1 : 0, point - (negative ? 1 : 0));
        const std::string_view fraction = number.substr(point + 1);
        if (!allDigits(integer) || fraction.empty() || !allDigits(fraction)) return std::nullopt;
        spoken = negative ? "minus " : "";
        if (integer.empty()) {
            spoken += "point ";
        } else {
            const auto value = digitValue(integer);
            if (!value) return std::nullopt;
            spoken += numberToWords(*value) + " point ";
        }
        spoken += spellDigits(fraction);
    } else {
        // Plain whole numbers belong to the cardinal class.
        if (scale.empty()) return std::nullopt;
        const bool negative = number.front() == '-';
        const auto value = digitValue(number.substr(negative ? 1 : 0));
        if (!value) return std::nullopt;
        spoken = (negative ? "minus " : "") + numberToWords(*value);
    }
    if (!scale.empty()) spoken += " " + std::string(scale);
    return spoken;
}

} // namespace textnorm::tn::en::decimal
