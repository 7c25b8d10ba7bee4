/*
 * Reads English number words into 128-bit integers and writes them as decimal text. The text is
 * lower-cased and stripped of fillers; a run of single digits is then strung together, while other
 * wordings are summed in groups, with teens or tens before "hundred" handled first. The aviation
 * reading joins small groups as digits and falls back on the grammatical reading. Word lookups
 * match lower-case keys exactly, so callers of the functions that take single words or word lists
 * must lower-case them beforehand.
 */
#include "itn/en/Cardinal.h"

#include "lib/TextUtilities.h"

#include <cstdint>
#include <unordered_map>
#include <vector>

namespace textnorm::itn::en::cardinal {

namespace {

struct WordTables {
    std::unordered_map<std::string_view, std::int64_t> ones;
    std::unordered_map<std::string_view, std::int64_t> tens;
    std::unordered_map<std::string_view, Int128> scales;
};

const WordTables& wordTables() {
    // Built on first use, which the language makes safe across threads. The keys are views of
    // string literals and so stay valid for the whole run.
    static const WordTables tables = [] {
        WordTables built;
        built.ones = {{"zero", 0},     {"one", 1},      {"two", 2},        {"three", 3},     {"four", 4},
                      {"five", 5},     {"six", 6},      {"seven", 7},      {"eight", 8},     {"nine", 9},
                      {"ten", 10},     {"eleven", 11},  {"twelve", 12},    {"thirteen", 13}, {"fourteen", 14},
                      {"fifteen", 15}, {"sixteen", 16}, {"seventeen", 17}, {"eighteen", 18}, {"nineteen", 19}};
        built.tens = {{"twenty", 20}, {"thirty", 30},  {"forty", 40},  {"fifty", 50},
                      {"sixty", 60},  {"seventy", 70}, {"eighty", 80}, {"ninety", 90}};
        constexpr Int128 thousand = 1000;
        constexpr Int128 million = thousand * thousand;
        // A sextillion is 10^21, beyond the 9.2 x 10^18 or so that 64 bits hold, which is why this
        // map alone has 128-bit values.
        built.scales = {{"hundred", 100},
                        {"thousand", thousand},
                        {"million", million},
                        {"billion", million * thousand},
                        {"trillion", million * million},
                        {"quadrillion", million * million * thousand},
                        {"quintillion", million * million * million},
                        {"sextillion", million * million * million * thousand},
                        {"lakh", 100'000},
                        {"crore", 10'000'000}};
        return built;
    }();
    return tables;
}

template <typename Map>
auto lookUp(const Map& map, std::string_view word) -> std::optional<typename Map::mapped_type> {
    const auto found = map.find(word);
    if (found == map.end()) return std::nullopt;
    return found->second;
}

// The words of a lower-cased text without "a" and "and", which speakers
// put into numbers ("a hundred and five") without changing them.
std::vector<std::string_view> wordsWithoutFillers(const std::string& lower) {
    std::vector<std::string_view> words;
    for (std::string_view word : splitWhitespace(lower)) {
        if (word != "a" && word != "and") words.push_back(word);
    }
    return words;
}

// True for an empty list as well, so callers check the number of words themselves.
bool allDigitWords(std::span<const std::string_view> words) {
    for (std::string_view word : words) {
        if (!singleDigitChar(word)) return false;
    }
    return true;
}

std::optional<Int128> digitWordsValue(std::span<const std::string_view> words) {
    std::string digits;
    digits.reserve(words.size());
    // Every word must have passed allDigitWords, since the lookup result is used unchecked. The
    // words "one oh five" become "105".
    for (std::string_view word : words) digits.push_back(*singleDigitChar(word));
    return parseDecimalDigits(digits);
}

// The first word of "<lead> hundred ...": a teen or a tens word.
std::optional<std::int64_t> hundredsLead(std::string_view word) {
    const WordTables& tables = wordTables();
    // The words "one" to "ten" are no leads: "two hundred five" is left to accumulate, which reads
    // it correctly without a split.
    if (const auto value = lookUp(tables.ones, word); value && *value >= 11 && *value <= 19) return value;
    return lookUp(tables.tens, word);
}

// Sums units and tens into a group that a scale word of a thousand or more closes. For "two
// hundred five thousand six" the group runs 2, 200, 205, the total becomes 205000, and the closing
// 6 gives 205006. "oh" and "o" are unknown here, so they make the whole reading fail.
std::optional<Int128> accumulate(std::span<const std::string_view> words) {
    const WordTables& tables = wordTables();
    Int128 total = 0;
    Int128 group = 0;
    bool found = false;
    for (std::string_view word : words) {
        if (const auto unit = lookUp(tables.ones, word)) {
            group = wrappingAdd(group, *unit);
        } else if (const auto ten = lookUp(tables.tens, word)) {
            group = wrappingAdd(group, *ten);
        } else if (word == "hundred") {
            // Multiplies the whole group, so "twenty five hundred" is 2500. A missing multiplier
            // counts as one, which is what "a hundred" needs once its "a" has been dropped.
            group = wrappingMultiply(group == 0 ? 1 : group, 100);
        } else if (const auto scale = lookUp(tables.scales, word); scale && *scale >= 1000) {
            total = wrappingAdd(total, wrappingMultiply(*scale, group == 0 ? 1 : group));
            group = 0;
        } else {
            return std::nullopt;
        }
        found = true;
    }
    if (!found) return std::nullopt;
    return wrappingAdd(total, group);
}

// The standard reading of words already lower-cased and without fillers.
std::optional<Int128> readWords(std::span<const std::string_view> words) {
    if (words.empty()) return std::nullopt;
    // Digit words must be caught before the summing, which would turn "one two three" into 6
    // instead of 123. A lone digit word takes the grammatical route.
    if (words.size() >= 2 && allDigitWords(words)) return digitWordsValue(words);
    return grammaticalWordsToNumber(words);
}

} // namespace

std::optional<Int128> scaleValue(std::string_view word) {
    return lookUp(wordTables().scales, word);
}

// The fillers "a" and "and" are not number words here, although the readers skip them.
bool isNumberWord(std::string_view word) {
    const WordTables& tables = wordTables();
    return tables.ones.contains(word) || tables.tens.contains(word) || tables.scales.contains(word) || word == "oh" ||
           word == "o";
}

std::optional<char> singleDigitChar(std::string_view word) {
    static const std::unordered_map<std::string_view, char> digits = {
        {"zero", '0'}, {"oh", '0'},   {"o", '0'},   {"one", '1'},   {"two", '2'},   {"three", '3'},
        {"four", '4'}, {"five", '5'}, {"six", '6'}, {"seven", '7'}, {"eight", '8'}, {"nine", '9'}};
    return lookUp(digits, word);
}

std::optional<Int128> wordsToNumber(std::string_view text) {
    // The words are views into this string, so it has to outlive them.
    const std::string lower = lowercased(text);
    const std::vector<std::string_view> words = wordsWithoutFillers(lower);
    return readWords(words);
}

std::optional<Int128> grammaticalWordsToNumber(std::span<const std::string_view> words) {
    // "<lead> hundred <rest>" reads the rest as a number of its own and adds
    // it. A chain of such leads ("nineteen hundred nineteen hundred ...")
    // is walked in a loop, not by recursion, so that no input can exhaust
    // the stack; the leads are then applied from the innermost outwards.
    std::vector<std::int64_t> leads;
    std::size_t start = 0;
    std::optional<Int128> value;
    while (true) {
        const auto rest = words.subspan(start);
        // In "nineteen hundred eighty four" the lead is 19 and the rest is read as 84, giving
        // 1984.
        const auto lead = rest.size() >= 2 && rest[1] == "hundred" ? hundredsLead(rest[0]) : std::nullopt;
        if (!lead) {
            // The rest can be empty only when no words were passed in, because a lead with nothing
            // after it ends the loop below.
            value = rest.empty() ? std::nullopt : accumulate(rest);
            break;
        }
        if (rest.size() == 2) {
            value = wrappingMultiply(*lead, 100);
            break;
        }
        const auto remainder = rest.subspan(2);
        // Two or more digit words after the lead are joined, not summed: "nineteen hundred oh
        // five" is 1900 + 5 = 1905. If the digits give no value, the whole rest is summed instead.
        if (remainder.size() >= 2 && allDigitWords(remainder)) {
            const auto digits = digitWordsValue(remainder);
            value = digits ? std::optional(wrappingAdd(wrappingMultiply(*lead, 100), *digits)) : accumulate(rest);
            break;
        }
        leads.push_back(*lead);
        start += 2;
    }
    // For "twenty hundred nineteen hundred five" the leads are 20 and 19 and the value starts at
    // 5, so it becomes 1905 and then 3905.
    for (std::size_t level = leads.size(); level-- > 0;) {
        if (value) {
            value = wrappingAdd(wrappingMultiply(leads[level], 100), *value);
        } else {
            // Accumulation fails only on a word it does not know, and every
            // outer level holds that word too.
            value = accumulate(words.subspan(2 * level));
            if (!value) return std::nullopt;
        }
    }
    return value;
}

// Reads numbers spoken in groups, so "seven forty seven" is 747, where the standard reading would
// sum it to 54.
std::optional<Int128> wordsToNumberAviation(std::string_view text) {
    const std::string lower = lowercased(text);
    const std::vector<std::string_view> words = wordsWithoutFillers(lower);
    if (words.empty()) return std::nullopt;
    if (words.size() >= 2 && allDigitWords(words)) return digitWordsValue(words);
    const WordTables& tables = wordTables();
    // One scale word anywhere, "hundred" included, rules out reading by groups.
    for (std::string_view word : words) {
        if (tables.scales.contains(word)) return grammaticalWordsToNumber(words);
    }
    std::vector<std::int64_t> groups;
    for (std::size_t index = 0; index < words.size();) {
        if (const auto ten = lookUp(tables.tens, words[index])) {
            const auto unit = index + 1 < words.size() ? lookUp(tables.ones, words[index + 1]) : std::nullopt;
            // A tens word takes in a following one to nine only. "twenty eleven" stays two groups
            // and gives 2011, while "twenty one" is the single group 21.
            if (unit && *unit >= 1 && *unit <= 9) {
                groups.push_back(*ten + *unit);
                index += 2;
            } else {
                groups.push_back(*ten);
                index += 1;
            }
        } else if (const auto one = lookUp(tables.ones, words[index])) {
            groups.push_back(*one);
            index += 1;
        } else {
            return grammaticalWordsToNumber(words);
        }
    }
    // A single group has nothing to be joined to, so the standard reading applies.
    if (groups.size() < 2) return grammaticalWordsToNumber(words);
    std::string digits;
    for (std::int64_t group : groups) digits += std::to_string(group);
    return parseDecimalDigits(digits);
}

std::optional<std::string> parseWithReading(std::string_view text, NumberReader reader) {
    const std::string_view trimmedText = trimmed(text);
    const std::string lower = lowercased(trimmedText);
    // The bare word "zero" stays a word, in the case it was written in.
    if (lower == "zero") return std::string(trimmedText);
    // A capitalized "Twelve" standing alone is kept as text, while "twelve" goes on to become 12.
    if (lower == "twelve" && startsWithUppercase(trimmedText) && trimmedText.find(' ') == std::string_view::npos) {
        return std::string(trimmedText);
    }
    std::string_view number = lower;
    bool negative = false;
    // The sign is taken off here because the number readers know no sign words. One sign word is
    // removed, and it must be followed by a space: "minus twenty one" reaches the reader as
    // "twenty one" and comes back as "-21".
    if (number.starts_with("minus ")) {
        number.remove_prefix(6);
        negative = true;
    } else if (number.starts_with("negative ")) {
        number.remove_prefix(9);
        negative = true;
    }
    const auto value = reader(number);
    if (!value) return std::nullopt;
    return (negative ? "-" : "") + decimalString(*value);
}

} // namespace textnorm::itn::en::cardinal
