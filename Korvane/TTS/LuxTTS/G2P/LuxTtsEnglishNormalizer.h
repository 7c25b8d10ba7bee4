#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace korvane {

// Raw English text to the written form the LuxTTS converter reads:
// typographic punctuation folded to ASCII marks, a fixed set of
// abbreviations spelled out, and numbers, money, fractions, decimals,
// percentages and ordinals written as words. The spaces the expansions add
// stay (the converter skips them). Stateless; the patterns are compiled once.
struct LuxTtsEnglishNormalizer {
    LuxTtsEnglishNormalizer() = delete;

    // mapPunctuations, expandAbbreviations, normalizeNumbers, in this order.
    static std::string normalize(std::string_view text);
    static std::string mapPunctuations(std::string_view text);
    static std::string expandAbbreviations(std::string_view text);
    static std::string normalizeNumbers(std::string_view text);

    // 1234567 → "one million, two hundred thirty-four thousand, five hundred
    // sixty-seven"; negative values get "minus ".
    static std::string cardinalWords(std::int64_t value);
    // "21st" → "twenty-first"; a token without a leading number comes back.
    static std::string ordinalWords(std::string_view token);
    // "twenty-one" → "twenty-first", "one hundred" → "one hundredth".
    static std::string ordinalize(std::string_view words);

    // The spoken form of an integer, years (1001 to 2999) read in pairs.
    static std::string expandNumber(std::int64_t value);
    static std::string expandFraction(std::int64_t numerator, std::int64_t denominator);
    // The text after a dollar sign, amounts left as numerals.
    static std::string expandDollars(std::string_view amount);
};

} // namespace korvane
