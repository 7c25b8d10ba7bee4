/*
 * Rewrites English text in three passes, each working on the whole result of the one before:
 * literal punctuation replacement, whole-word abbreviation expansion, then a chain of number
 * patterns. In that chain the closing pattern spells out whatever digits are left, among them
 * those the currency, decimal and percent steps leave behind. Integers become words through
 * cardinalWords, on which the ordinal, fraction and year readings build. The tables are constant,
 * and the compiled patterns are built once and then only read.
 */
#include "Korvane/TTS/LuxTTS/G2P/LuxTtsEnglishNormalizer.h"

#include "platform/unicode/RegularExpression.h"
#include "platform/unicode/UnicodeText.h"

#include <array>
#include <limits>
#include <optional>
#include <utility>
#include <vector>

namespace korvane {

namespace {

using platform::unicode::RegularExpression;

// Applied in row order, which lets a later row work on an earlier one's output: "。。。" first
// becomes "..." and then "…", as the three-dot row comes last.
constexpr std::array<std::pair<std::string_view, std::string_view>, 15> punctuationMap = {{
    {"，", ","}, {"。", "."}, {"！", "!"}, {"？", "?"}, {"；", ";"}, {"：", ":"}, {"、", ","}, {"‘", "'"},
    {"“", "\""}, {"”", "\""}, {"’", "'"}, {"⋯", "…"}, {"···", "…"}, {"・・・", "…"}, {"...", "…"},
}};

constexpr std::array<std::pair<std::string_view, std::string_view>, 20> abbreviationTable = {{
    {"mrs", "misess"},    {"mr", "mister"},    {"dr", "doctor"},       {"st", "saint"},     {"co", "company"},
    {"jr", "junior"},     {"maj", "major"},    {"gen", "general"},     {"drs", "doctors"},  {"rev", "reverend"},
    {"lt", "lieutenant"}, {"hon", "honorable"}, {"sgt", "sergeant"},   {"capt", "captain"}, {"esq", "esquire"},
    {"ltd", "limited"},   {"col", "colonel"},  {"ft", "fort"},         {"etc", "et cetera"}, {"btw", "by the way"},
}};

constexpr std::array<std::string_view, 20> ones = {
    "zero",    "one",     "two",       "three",    "four",     "five",    "six",
    "seven",   "eight",   "nine",      "ten",      "eleven",   "twelve",  "thirteen",
    "fourteen", "fifteen", "sixteen",  "seventeen", "eighteen", "nineteen"};
// Indexed by the tens digit. The first two stay empty because values below 20 are taken from ones.
constexpr std::array<std::string_view, 10> tens = {"",      "",      "twenty",  "thirty", "forty",
                                                   "fifty", "sixty", "seventy", "eighty", "ninety"};
// Must run from largest to smallest, since magnitudeWords takes off one scale at a time and passes
// on the remainder.
constexpr std::array<std::pair<std::uint64_t, std::string_view>, 4> scales = {{
    {1000000000000ull, "trillion"}, {1000000000ull, "billion"}, {1000000ull, "million"}, {1000ull, "thousand"},
}};
constexpr std::array<std::pair<std::string_view, std::string_view>, 7> irregularOrdinals = {{
    {"one", "first"}, {"two", "second"}, {"three", "third"}, {"five", "fifth"},
    {"eight", "eighth"}, {"nine", "ninth"}, {"twelve", "twelfth"},
}};

struct NumberPatterns {
    // Must begin and end with a digit, so the comma that follows "1,000," in a sentence stays
    // outside the match.
    RegularExpression commaNumber = *RegularExpression::make(R"(([0-9][0-9\,]+[0-9]))");
    RegularExpression pounds = *RegularExpression::make(R"(£([0-9\,]*[0-9]+))");
    RegularExpression dollars = *RegularExpression::make(R"(\$([0-9\.\,]*[0-9]+))");
    RegularExpression fraction = *RegularExpression::make(R"(([0-9]+)/([0-9]+))");
    RegularExpression decimal = *RegularExpression::make(R"(([0-9]+\.[0-9]+))");
    RegularExpression percent = *RegularExpression::make(R"(([0-9\.\,]*[0-9]+%))");
    RegularExpression ordinal = *RegularExpression::make(R"([0-9]+(st|nd|rd|th))");
    RegularExpression number = *RegularExpression::make(R"([0-9]+)");
};

const NumberPatterns& numberPatterns() {
    static const NumberPatterns patterns;
    return patterns;
}

const std::vector<RegularExpression>& abbreviationPatterns() {
    // One pattern per table row, in the same order, because expandAbbreviations pairs the two by
    // index. The word boundaries keep "st" from matching inside "1st", which the ordinal pattern
    // needs intact.
    static const std::vector<RegularExpression> patterns = [] {
        std::vector<RegularExpression> made;
        for (const auto& [abbreviation, expansion] : abbreviationTable)
            made.push_back(*RegularExpression::make("\\b" + std::string(abbreviation) + "\\b", {.caseInsensitive = true}));
        return made;
    }();
    return patterns;
}

// An optional sign and decimal digits within 64 bits.
std::optional<std::int64_t> parsedInteger(std::string_view text) {
    bool negative = false;
    if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
        negative = text.front() == '-';
        text.remove_prefix(1);
    }
    if (text.empty()) return std::nullopt;
    std::uint64_t magnitude = 0;
    const std::uint64_t limit = negative ? std::uint64_t(std::numeric_limits<std::int64_t>::max()) + 1
                                         : std::uint64_t(std::numeric_limits<std::int64_t>::max());
    for (char c : text) {
        if (c < '0' || c > '9') return std::nullopt;
        const auto digit = std::uint64_t(c - '0');
        // Tests before multiplying, so the product can't overflow. With the positive limit
        // 9223372036854775807, a magnitude of 922337203685477580 accepts a final 7 but refuses an
        // 8.
        if (magnitude > (limit - digit) / 10) return std::nullopt;
        magnitude = magnitude * 10 + digit;
    }
    if (!negative) return std::int64_t(magnitude);
    // The lowest value is returned directly, as its magnitude doesn't fit in a signed 64-bit
    // integer to be negated.
    return magnitude == limit ? std::numeric_limits<std::int64_t>::min() : -std::int64_t(magnitude);
}

// Splits n by size and recurses on the pieces. 1234 gives "one thousand" and the remainder 234,
// "two hundred thirty-four", joined by a comma; a zero remainder adds nothing, so 1000 is just
// "one thousand".
std::string magnitudeWords(std::uint64_t n) {
    if (n < 20) return std::string(ones[n]);
    if (n < 100) return std::string(tens[n / 10]) + (n % 10 != 0 ? "-" + std::string(ones[n % 10]) : "");
    if (n < 1000)
        return std::string(ones[n / 100]) + " hundred" + (n % 100 != 0 ? " " + magnitudeWords(n % 100) : "");
    std::vector<std::string> parts;
    for (const auto& [value, name] : scales) {
        if (value <= n) {
            parts.push_back(magnitudeWords(n / value) + " " + std::string(name));
            n %= value;
        }
    }
    if (n > 0) parts.push_back(magnitudeWords(n));
    std::string joined;
    for (std::size_t i = 0; i < parts.size(); ++i) joined += (i > 0 ? ", " : "") + parts[i];
    return joined;
}

// Continues after the inserted text, so a replacement that contains the searched text isn't
// matched again. The searched text must not be empty, or the loop would never end.
std::string replacedAll(std::string text, std::string_view from, std::string_view to) {
    std::size_t at = 0;
    while ((at = text.find(from, at)) != std::string::npos) {
        text.replace(at, from.size(), to);
        at += to.size();
    }
    return text;
}

} // namespace

// Punctuation goes first so that the number patterns see ASCII marks: "1，000" has to become
// "1,000" before its comma can be removed.
std::string LuxTtsEnglishNormalizer::normalize(std::string_view text) {
    return normalizeNumbers(expandAbbreviations(mapPunctuations(text)));
}

std::string LuxTtsEnglishNormalizer::mapPunctuations(std::string_view text) {
    std::string result(text);
    for (const auto& [from, to] : punctuationMap) result = replacedAll(std::move(result), from, to);
    return result;
}

std::string LuxTtsEnglishNormalizer::expandAbbreviations(std::string_view text) {
    std::string result(text);
    const auto& patterns = abbreviationPatterns();
    for (std::size_t i = 0; i < patterns.size(); ++i) {
        const std::string expansion(abbreviationTable[i].second);
        result = patterns[i].replacingMatches(result, [&](const std::vector<std::string>&) { return expansion; });
    }
    return result;
}

// Commas are removed before the other steps, so "$1,234" reaches the dollar pattern as "$1234".
// Currency must precede decimals, or "$3.50" would turn into "$3 point 50".
std::string LuxTtsEnglishNormalizer::normalizeNumbers(std::string_view text) {
    const NumberPatterns& p = numberPatterns();
    std::string result = p.commaNumber.replacingMatches(
        text, [](const std::vector<std::string>& groups) { return replacedAll(groups[1], ",", ""); });
    result = p.pounds.replacingMatches(result,
                                       [](const std::vector<std::string>& groups) { return groups[1] + " pounds"; });
    result = p.dollars.replacingMatches(
        result, [](const std::vector<std::string>& groups) { return expandDollars(groups[1]); });
    result = p.fraction.replacingMatches(result, [](const std::vector<std::string>& groups) {
        return expandFraction(parsedInteger(groups[1]).value_or(0), parsedInteger(groups[2]).value_or(1));
    });
    result = p.decimal.replacingMatches(
        result, [](const std::vector<std::string>& groups) { return replacedAll(groups[1], ".", " point "); });
    // Runs after decimals: "2.5%" is by now "2 point 5%", and the sign still follows a digit.
    result = p.percent.replacingMatches(
        result, [](const std::vector<std::string>& groups) { return replacedAll(groups[1], "%", " percent"); });
    // Has to come before the plain number step, which would take the 21 out of "21st" and strand
    // the "st".
    result = p.ordinal.replacingMatches(
        result, [](const std::vector<std::string>& groups) { return " " + ordinalWords(groups[0]) + " "; });
    return p.number.replacingMatches(
        result, [](const std::vector<std::string>& groups) { return expandNumber(parsedInteger(groups[0]).value_or(0)); });
}

std::string LuxTtsEnglishNormalizer::cardinalWords(std::int64_t value) {
    // Negates in unsigned arithmetic, where even the lowest 64-bit value has a magnitude.
    if (value < 0) return "minus " + magnitudeWords(0 - static_cast<std::uint64_t>(value));
    return magnitudeWords(static_cast<std::uint64_t>(value));
}

// Only the text after the last space or hyphen changes: "sixty-two" keeps "sixty-" and turns "two"
// into "second". A final y becomes "ieth", as in "forty" to "fortieth", and other regular words
// take "th".
std::string LuxTtsEnglishNormalizer::ordinalize(std::string_view words) {
    const std::size_t separator = words.find_last_of(" -");
    const std::string_view last = separator == std::string_view::npos ? words : words.substr(separator + 1);
    std::string ordinal;
    for (const auto& [cardinal, irregular] : irregularOrdinals)
        if (last == cardinal) ordinal = irregular;
    if (ordinal.empty()) {
        if (!last.empty() && last.back() == 'y')
            ordinal = std::string(last.substr(0, last.size() - 1)) + "ieth";
        else
            ordinal = std::string(last) + "th";
    }
    if (separator == std::string_view::npos) return ordinal;
    return std::string(words.substr(0, separator + 1)) + ordinal;
}

// Collects leading characters of numeric type, then parses them: "22nd" gives 22, "twenty-two",
// "twenty-second". The parser takes ASCII digits only and 64 bits at most, so a prefix it refuses
// also returns the token unchanged.
std::string LuxTtsEnglishNormalizer::ordinalWords(std::string_view token) {
    std::string prefix;
    for (const std::string& character : platform::unicode::graphemeClusters(token)) {
        const std::u32string scalars = platform::unicode::unicodeScalars(character);
        if (scalars.empty() || !platform::unicode::hasNumericType(scalars.front())) break;
        prefix += character;
    }
    const auto value = prefix.empty() ? std::nullopt : parsedInteger(prefix);
    if (!value) return std::string(token);
    return ordinalize(cardinalWords(*value));
}

std::string LuxTtsEnglishNormalizer::expandNumber(std::int64_t value) {
    // The exceptions are tested before the reading in pairs: 2005 is "two thousand five" and 1900
    // "nineteen hundred", while 1905 is "nineteen oh five" and 2010 "twenty ten". 1000 and 3000
    // lie outside the range and are read in full.
    if (value > 1000 && value < 3000) {
        if (value == 2000) return " two thousand ";
        if (value > 2000 && value < 2010) return " two thousand " + cardinalWords(value % 100) + " ";
        if (value % 100 == 0) return " " + cardinalWords(value / 100) + " hundred ";
        const std::int64_t rest = value % 100;
        return " " + cardinalWords(value / 100) + " " + (rest > 9 ? cardinalWords(rest) : "oh " + cardinalWords(rest)) +
               " ";
    }
    return " " + cardinalWords(value) + " ";
}

// The fixed readings of halves and quarters come before the general one, which makes the
// denominator an ordinal: 1/21 is "one twenty-first".
std::string LuxTtsEnglishNormalizer::expandFraction(std::int64_t numerator, std::int64_t denominator) {
    if (numerator == 1 && denominator == 2) return " one half ";
    if (numerator == 1 && denominator == 4) return " one quarter ";
    if (denominator == 4) return " " + cardinalWords(numerator) + " quarters ";
    if (denominator == 2) return " " + cardinalWords(numerator) + " halves ";
    return " " + cardinalWords(numerator) + " " + ordinalize(cardinalWords(denominator)) + " ";
}

std::string LuxTtsEnglishNormalizer::expandDollars(std::string_view amount) {
    std::vector<std::string_view> pieces;
    std::size_t start = 0;
    while (true) {
        const std::size_t dot = amount.find('.', start);
        pieces.push_back(amount.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start));
        if (dot == std::string_view::npos) break;
        start = dot + 1;
    }
    if (pieces.size() > 2) return " " + std::string(amount) + " dollars ";
    // An empty piece counts as zero, so ".50" gives 0 and 50 and is read as cents alone. Units
    // follow the value: "1.01" becomes "1 dollar, 1 cent".
    const std::int64_t dollars = parsedInteger(pieces[0]).value_or(0);
    const std::int64_t cents = pieces.size() == 2 ? parsedInteger(pieces[1]).value_or(0) : 0;
    const std::string dollarUnit = dollars == 1 ? "dollar" : "dollars";
    const std::string centUnit = cents == 1 ? "cent" : "cents";
    if (dollars != 0 && cents != 0)
        return " " + std::to_string(dollars) + " " + dollarUnit + ", " + std::to_string(cents) + " " + centUnit + " ";
    if (dollars != 0) return " " + std::to_string(dollars) + " " + dollarUnit + " ";
    if (cents != 0) return " " + std::to_string(cents) + " " + centUnit + " ";
    return " zero dollars ";
}

} // namespace korvane
