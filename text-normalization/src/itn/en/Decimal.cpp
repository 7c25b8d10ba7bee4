#include "itn/en/Decimal.h"

#include "itn/en/Cardinal.h"
#include "lib/TextUtilities.h"

#include <array>
#include <cstdint>

namespace textnorm::itn::en::decimal {

namespace {

// Whole parts are written as 64-bit values; a reading past that range
// wraps.
std::string wholeDigits(Int128 value) {
    return std::to_string(static_cast<std::int64_t>(value));
}

} // namespace

std::optional<std::string> parsePointDecimal(std::string_view text) {
    std::string_view rest = text;
    bool negative = false;
    if (rest.starts_with("minus ")) {
        rest.remove_prefix(6);
        negative = true;
    } else if (rest.starts_with("negative ")) {
        rest.remove_prefix(9);
        negative = true;
    }

    std::string_view wholeWords;
    std::string_view fractionWords;
    if (rest.starts_with("point ")) {
        fractionWords = rest.substr(6);
    } else {
        const auto point = rest.find(" point ");
        if (point == std::string_view::npos) return std::nullopt;
        wholeWords = rest.substr(0, point);
        fractionWords = rest.substr(point + 7);
    }

    std::string whole;
    if (!wholeWords.empty()) {
        const auto value = cardinal::wordsToNumber(wholeWords);
        if (!value) return std::nullopt;
        whole = wholeDigits(*value);
    }

    // Each word after the point is read on its own: "point twenty five"
    // is ".205", as the speaker's words give it.
    std::string fraction;
    for (std::string_view word : splitWhitespace(fractionWords)) {
        if (const auto digit = cardinal::singleDigitChar(word)) {
            fraction.push_back(*digit);
            continue;
        }
        const auto value = cardinal::wordsToNumber(word);
        if (!value) return std::nullopt;
        fraction += decimalString(*value);
    }
    if (fraction.empty()) return std::nullopt;
    return (negative ? "-" : "") + whole + "." + fraction;
}

std::optional<std::string> parse(std::string_view text) {
    const std::string_view written = trimmed(text);
    const std::string lower = lowercased(written);

    static constexpr std::array<std::string_view, 4> scales = {"trillion", "billion", "million", "thousand"};
    for (std::string_view scale : scales) {
        // Only the characters count, not word boundaries, as the quantity
        // words are matched at the very end of the text.
        if (!std::string_view(lower).ends_with(scale)) continue;
        const auto scaleStart = offsetOfLastScalars(written, scale.size());
        if (!scaleStart) break;
        const std::string scaleWord(written.substr(*scaleStart));
        const std::string_view number = trimmed(std::string_view(lower).substr(0, lower.size() - scale.size()));
        if (number.find(" point ") != std::string_view::npos) {
            if (const auto decimal = parsePointDecimal(number)) return *decimal + " " + scaleWord;
        } else if (const auto value = cardinal::wordsToNumber(number)) {
            return wholeDigits(*value) + " " + scaleWord;
        }
        break;
    }
    return parsePointDecimal(lower);
}

} // namespace textnorm::itn::en::decimal
