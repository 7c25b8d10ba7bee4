/*
 * Rewrites numbers in English text as words in two stages. Roman list markers are spelled first,
 * and the result goes to the normalization engine; if that changes nothing or gives nothing, a
 * chain of regular expressions spells the numeric forms one kind at a time. Each expression has a
 * callback that gets the match's groups and returns either the words or nothing to decline. The
 * words themselves come from SayAsInterpreter, through spoken.
 */
#include "Korvane/TTS/Shared/EnglishTextNormalizer.h"

#include "Korvane/TTS/SSML/SayAsInterpreter.h"
#include "Korvane/TTS/Shared/TextNormalizationEngine.h"
#include "platform/unicode/RegularExpression.h"
#include "platform/unicode/UnicodeText.h"

#include <algorithm>
#include <cstdint>
#include <limits>
#include <map>
#include <optional>
#include <vector>

namespace korvane::EnglishTextNormalizer {

namespace {

namespace unicode = platform::unicode;
using Regex = unicode::RegularExpression;
using Groups = std::vector<std::string>;

// Dereferences the result unchecked, so it is only fit for fixed patterns known to compile.
Regex make(std::string_view pattern, Regex::Options options = {}) {
    return *Regex::make(pattern, options);
}

// A numeral in parentheses, with no letter before and no letter or digit
// after: "(ii)", "(XIV)".
const Regex& romanParenthesizedRegex() {
    // Seven letters are enough for the longest numeral up to 39, "XXXVIII". The two alternatives
    // keep mixed case such as "Ii" from matching.
    static const Regex expression = make(R"((?<!\p{L})\(([ivx]{1,7}|[IVX]{1,7})\)(?![\p{L}0-9]))");
    return expression;
}

// A numeral that opens a line or follows ";", ":", "," or "." and a blank,
// closed by ")" or by a full stop before white space: "ii) pears",
// "I. Introduction".
const Regex& romanEnumeratorRegex() {
    // Groups 1 and 3 capture what stands before and after the numeral so that the replacement can
    // put both back. The option makes ^ match at the start of each line, not just of the text.
    static const Regex expression =
        make(R"((^[ \t]*|[;:,.]\s)([ivx]{1,7}|[IVX]{1,7})(\)(?![\p{L}0-9])|\.(?=\s)))", {.anchorsMatchLines = true});
    return expression;
}

// Group 1 holds the tens and group 2 the units. Either may be empty, as the units are in "XX",
// which is why romanUnits has an entry for the empty string.
const Regex& romanFormRegex() {
    static const Regex expression = make(R"(^(X{0,3})(IX|IV|V?I{0,3})$)");
    return expression;
}

// Takes hours 1 to 12 without a leading zero, so "13:05 pm" does not match. Group 3 is just the
// "a" or "p"; the rest of "pm" or "p.m." is consumed and not captured.
const Regex& meridiemTimeRegex() {
    static const Regex expression =
        make(R"((?<![A-Za-z0-9.,:])(1[0-2]|[1-9]):([0-5][0-9])\s*([AaPp])(?:\.[Mm]\.?|[Mm])(?![A-Za-z]))");
    return expression;
}

// Matches "1990s", "90s" and "'90s"; the apostrophe is part of the match but not of the group, so
// it disappears with the replacement.
const Regex& decadeRegex() {
    static const Regex expression = make(R"((?<![A-Za-z0-9.,:])'?([0-9]{4}|[0-9]{2})s(?![A-Za-z0-9]))");
    return expression;
}

const Regex& decimalRegex() {
    // The guards on both sides reject longer dotted forms: in "1.2.3" the first pair is followed
    // by ".3" and the second is preceded by a point. A full stop that ends a sentence has no digit
    // after it and does no harm.
    static const Regex expression = make(R"((?<![A-Za-z0-9.,:])([0-9]+)\.([0-9]+)(?![A-Za-z0-9])(?![.,:][0-9]))");
    return expression;
}

const Regex& ordinalRegex() {
    static const Regex expression = make(R"((?<![A-Za-z0-9.,:])([0-9]+)(st|nd|rd|th)(?![A-Za-z]))");
    return expression;
}

const Regex& leadingZeroRegex() {
    static const Regex expression = make(R"((?<![A-Za-z0-9.,:])(0[0-9]+)(?![A-Za-z0-9])(?![.,:][0-9]))");
    return expression;
}

const Regex& yearRegex() {
    static const Regex expression = make(R"((?<![A-Za-z0-9.,:])([0-9]{4})(?![A-Za-z0-9])(?![.,:][0-9]))");
    return expression;
}

const Regex& cardinalRegex() {
    // The same guards keep this pattern from spelling fragments of "1,234" or "3:05" one by one.
    static const Regex expression = make(R"((?<![A-Za-z0-9.,:])([0-9]+)(?![A-Za-z0-9])(?![.,:][0-9]))");
    return expression;
}

const std::map<std::string, int, std::less<>>& romanUnits() {
    static const std::map<std::string, int, std::less<>> units = {
        {"", 0}, {"I", 1}, {"II", 2}, {"III", 3}, {"IV", 4}, {"V", 5}, {"VI", 6}, {"VII", 7}, {"VIII", 8}, {"IX", 9}};
    return units;
}

// From 1 to 39; nothing for a numeral that is not well formed ("IIII").
std::optional<int> romanValue(std::string_view numeral) {
    const std::string upper = unicode::uppercased(numeral);
    const auto found = romanFormRegex().matchesWithGroups(upper);
    if (found.empty() || !found.front().groups[1] || !found.front().groups[2]) return std::nullopt;
    const auto& groups = found.front().groups;
    // The offsets count UTF-16 units but index bytes here, which agrees because a matched numeral
    // holds nothing but the letters X, V and I.
    const auto units = romanUnits().find(std::string_view(upper).substr(static_cast<std::size_t>(groups[2]->location),
                                                                        static_cast<std::size_t>(groups[2]->length)));
    if (units == romanUnits().end()) return std::nullopt;
    return static_cast<int>(groups[1]->length) * 10 + units->second;
}

bool containsDigit(std::string_view text) {
    for (const auto& character : unicode::graphemeClusters(text)) {
        const auto scalars = unicode::unicodeScalars(character);
        if (!scalars.empty() && unicode::hasNumericType(scalars.front())) return true;
    }
    return false;
}

std::string hyphensToBlanks(std::string text) {
    std::replace(text.begin(), text.end(), '-', ' ');
    return text;
}

// The spoken words of a say-as interpretation with hyphens as blanks;
// nothing when a numeric character is left, the interpreter's answer for
// what it could not spell.
std::optional<std::string> spoken(std::string_view content, std::string_view interpretAs) {
    std::string words = hyphensToBlanks(SayAsInterpreter::interpret(content, interpretAs));
    if (containsDigit(words)) return std::nullopt;
    return words;
}

std::optional<std::int64_t> parseDecimal(std::string_view digits) {
    if (digits.empty()) return std::nullopt;
    std::int64_t value = 0;
    for (char c : digits) {
        if (c < '0' || c > '9') return std::nullopt;
        // Tests before multiplying so that the value never overflows: at 922337203685477580 a
        // digit 7 still fits and 8 is refused.
        if (value > (std::numeric_limits<std::int64_t>::max() - (c - '0')) / 10) return std::nullopt;
        value = value * 10 + (c - '0');
    }
    return value;
}

// Gathers the well-formed numerals of both marker patterns without changing the text;
// spellRomanEnumerators needs their number before it can judge any of them. A marker is not
// counted twice, since the opening parenthesis keeps "(ii)" out of the second pattern.
std::vector<std::string> romanEnumeratorMatches(std::string_view text) {
    std::vector<std::string> candidates;
    auto collect = [&](const Regex& regex, std::size_t group) {
        const auto units = unicode::utf16(text);
        for (const auto& match : regex.matchesWithGroups(text)) {
            if (!match.groups[group]) continue;
            const auto& range = *match.groups[group];
            std::string numeral = unicode::utf8(std::u16string_view(units).substr(
                static_cast<std::size_t>(range.location), static_cast<std::size_t>(range.length)));
            const auto value = romanValue(numeral);
            if (value && *value > 0) candidates.push_back(std::move(numeral));
        }
    };
    collect(romanParenthesizedRegex(), 1);
    collect(romanEnumeratorRegex(), 2);
    return candidates;
}

// Lower-case numerals that read as list markers even on their own: "i" and
// any longer one with a letter other than "x" ("ii", "iv", "xii"). "v", "x"
// and "xx" are as likely letters or words, and upper-case ones are too.
bool isSelfEvidentEnumerator(std::string_view numeral) {
    if (unicode::lowercased(numeral) != numeral) return false;
    if (numeral == "i") return true;
    return numeral.size() >= 2 && numeral.find_first_not_of('x') != std::string_view::npos;
}

// Two or more candidates make the text a list, and then all of them are spelled, even doubtful
// ones: "(v) apples (x) pears" becomes "(five) apples (ten) pears". A single candidate must pass
// isSelfEvidentEnumerator, so "(ii)" alone becomes "(two)" while "(v)" alone stays.
std::string spellRomanEnumerators(std::string_view text) {
    const auto candidates = romanEnumeratorMatches(text);
    if (candidates.empty()) return std::string(text);
    const bool isList = candidates.size() != 1;
    auto spell = [isList](const std::string& numeral) -> std::optional<std::string> {
        if (!isList && !isSelfEvidentEnumerator(numeral)) return std::nullopt;
        const auto value = romanValue(numeral);
        if (!value || *value < 1) return std::nullopt;
        return spoken(std::to_string(*value), "cardinal");
    };
    const std::string parenthesized =
        romanParenthesizedRegex().replacingMatches(text, [&](const Groups& groups) -> std::optional<std::string> {
            const auto words = spell(groups[1]);
            if (!words) return std::nullopt;
            return "(" + *words + ")";
        });
    return romanEnumeratorRegex().replacingMatches(parenthesized,
                                                   [&](const Groups& groups) -> std::optional<std::string> {
                                                       const auto words = spell(groups[2]);
                                                       if (!words) return std::nullopt;
                                                       // Restores the text around the numeral, so "ii)
                                                       // pears" becomes "two) pears" with its indent or
                                                       // preceding punctuation intact.
                                                       return groups[1] + *words + groups[3];
                                                   });
}

// Passes just hour and minute on, because the clock reader can't parse a piece such as "05 pm".
// "3:05 pm" becomes "three oh five p m", with the letters apart.
std::optional<std::string> spellMeridiemTime(const Groups& groups) {
    const auto time = spoken(groups[1] + ":" + groups[2], "time");
    if (!time) return std::nullopt;
    return *time + " " + (unicode::lowercased(groups[3]) == "p" ? "p m" : "a m");
}

// Only the last word takes the plural: "nineteen ninety" becomes "nineteen nineties", "nineteen
// hundred" becomes "nineteen hundreds".
std::string pluralizeLastWord(const std::string& words) {
    std::vector<std::string> pieces;
    for (const auto piece : unicode::splitAtWhitespacesAndNewlines(words)) pieces.emplace_back(piece);
    pieces.erase(std::remove_if(pieces.begin(), pieces.end(), [](const auto& piece) { return piece.empty(); }),
                 pieces.end());
    if (pieces.empty()) return words;
    auto& last = pieces.back();
    if (!last.empty() && last.back() == 'y') {
        last.pop_back();
        last += "ies";
    } else {
        last += "s";
    }
    std::string joined;
    for (std::size_t index = 0; index < pieces.size(); ++index) {
        if (index > 0) joined += ' ';
        joined += pieces[index];
    }
    return joined;
}

std::optional<std::string> spellDecade(const Groups& groups) {
    const std::string& digits = groups[1];
    // A decade has to end in 0, so "1995s" is left alone; the zero check below also declines
    // "00s".
    if (digits.empty() || digits.back() != '0') return std::nullopt;
    const auto value = parseDecimal(digits);
    if (!value || *value == 0) return std::nullopt;
    // Four digits are read as a year, "1990" as "nineteen ninety"; two digits as a plain number,
    // "90" as "ninety".
    const auto words = spoken(digits, digits.size() == 4 ? "year" : "cardinal");
    if (!words || words->empty()) return std::nullopt;
    return pluralizeLastWord(*words);
}

// The whole part is read as one number and the fraction digit by digit, so "3.14" is "three point
// one four". If either side can't be spelled, the match is declined as a whole.
std::optional<std::string> spellDecimal(const Groups& groups) {
    const auto whole = spoken(groups[1], "cardinal");
    const auto fraction = spoken(groups[2], "digits");
    if (!whole || !fraction) return std::nullopt;
    return *whole + " point " + *fraction;
}

// Spells the number only when the written suffix is the right one for it: "22nd" is accepted,
// "22th" is not.
std::optional<std::string> spellOrdinal(const Groups& groups) {
    const auto value = parseDecimal(groups[1]);
    if (!value) return std::nullopt;
    const std::int64_t lastTwo = *value % 100;
    std::string expected = "th";
    // Numbers ending in 11, 12 or 13 keep "th" whatever their last digit, so 112 expects "th" and
    // 122 "nd".
    if (lastTwo < 11 || lastTwo > 13) {
        switch (*value % 10) {
        case 1:
            expected = "st";
            break;
        case 2:
            expected = "nd";
            break;
        case 3:
            expected = "rd";
            break;
        default:
            break;
        }
    }
    if (unicode::lowercased(groups[2]) != expected) return std::nullopt;
    return spoken(groups[1], "ordinal");
}

std::optional<std::string> spellYear(const Groups& groups) {
    const auto value = parseDecimal(groups[1]);
    // Four-digit numbers outside 1000 to 2099 are declined here and left for the cardinal pass,
    // which reads 2500 as a quantity.
    if (!value || *value < 1000 || *value > 2099) return std::nullopt;
    return spoken(groups[1], "year");
}

// The order matters, since the last pattern also matches what some earlier ones are for. Leading
// zeros must go before cardinals, or "007" would be read as "seven" and not "zero zero seven";
// years must too, or 1984 would be read as a quantity in the thousands. What one pass has spelled
// holds no digits, so later passes don't touch it.
std::string spellNumericForms(std::string_view text) {
    std::string result = meridiemTimeRegex().replacingMatches(text, spellMeridiemTime);
    result = decadeRegex().replacingMatches(result, spellDecade);
    result = decimalRegex().replacingMatches(result, spellDecimal);
    result = ordinalRegex().replacingMatches(result, spellOrdinal);
    result =
        leadingZeroRegex().replacingMatches(result, [](const Groups& groups) { return spoken(groups[1], "digits"); });
    result = yearRegex().replacingMatches(result, spellYear);
    return cardinalRegex().replacingMatches(result, [](const Groups& groups) { return spoken(groups[1], "cardinal"); });
}

} // namespace

std::string normalizeForFrontend(std::string_view text) {
    // Has to come first, because an engine result is returned without any further pass. The
    // engine's answer is compared with this string, not with `text`, so spelled markers alone
    // don't count as a change made by the engine.
    const std::string marked = spellRomanEnumerators(text);
    // The engine's rewrite is taken as it is: our rules would only second-
    // guess a grammar that knows far more forms than they do.
    if (auto engine = TextNormalizationEngine::normalize(marked, "en"); engine && *engine != marked) return *engine;
    return spellNumericForms(marked);
}

} // namespace korvane::EnglishTextNormalizer
