/*
 * Turns spoken date phrases into digits by trying a fixed series of patterns, of which the first
 * to fit the text gives the answer. parse matches on a lower-cased copy of the words and keeps the
 * typed words beside it, so that a month comes out as it was spelled. The quarter, month and
 * bare-year patterns hand their year words to parseYearNumber, which joins a century word with the
 * number after it; plain numbers come from the cardinal reader and ordinal days from the ordinal
 * one. Nothing is kept between calls, and an empty optional means that a pattern does not apply.
 */
#include "itn/en/Date.h"

#include "itn/en/Cardinal.h"
#include "itn/en/Ordinal.h"
#include "lib/TextUtilities.h"

#include <algorithm>
#include <array>
#include <vector>

namespace textnorm::itn::en::date {

namespace {

// One table row. The word is a view of a string literal, so the tables own no text.
struct NamedValue {
    std::string_view word;
    std::int64_t value = 0;
};

// Exact comparison, row by row: the word must already be in lower case, and a key of two words
// such as "twenty one" matches only with a single space inside.
template <std::size_t Size>
std::optional<std::int64_t> valueOf(const std::array<NamedValue, Size>& table, std::string_view word) {
    for (const NamedValue& entry : table) {
        if (entry.word == word) return entry.value;
    }
    return std::nullopt;
}

template <std::size_t Size>
bool isOneOf(const std::array<std::string_view, Size>& words, std::string_view word) {
    return std::find(words.begin(), words.end(), word) != words.end();
}

// First words of a year spoken in two halves, times one hundred. "ten" is absent, so
// parseYearNumber does not split "ten fifty" but hands it whole to the cardinal reader.
constexpr std::array<NamedValue, 10> yearBases = {{{"eleven", 1100},
                                                   {"twelve", 1200},
                                                   {"thirteen", 1300},
                                                   {"fourteen", 1400},
                                                   {"fifteen", 1500},
                                                   {"sixteen", 1600},
                                                   {"seventeen", 1700},
                                                   {"eighteen", 1800},
                                                   {"nineteen", 1900},
                                                   {"twenty", 2000}}};

// No entry is the ending of another, so the order of the rows does not affect which decade is
// found.
constexpr std::array<NamedValue, 8> decades = {{{"twenties", 20},
                                                {"thirties", 30},
                                                {"forties", 40},
                                                {"fifties", 50},
                                                {"sixties", 60},
                                                {"seventies", 70},
                                                {"eighties", 80},
                                                {"nineties", 90}}};

// First words of a decade, not multiplied because decade() writes the two halves side by side as
// text. Unlike the year table this one starts at "ten": "ten sixties" gives "1060s".
constexpr std::array<NamedValue, 12> centuries = {{{"ten", 10},
                                                   {"eleven", 11},
                                                   {"twelve", 12},
                                                   {"thirteen", 13},
                                                   {"fourteen", 14},
                                                   {"fifteen", 15},
                                                   {"sixteen", 16},
                                                   {"seventeen", 17},
                                                   {"eighteen", 18},
                                                   {"nineteen", 19},
                                                   {"twenty", 20},
                                                   {"twenty one", 21}}};

// "ten" belongs here so that bareYear accepts "twenty ten" as 2010.
constexpr std::array<std::string_view, 10> teenWords = {"ten",     "eleven",  "twelve",    "thirteen", "fourteen",
                                                        "fifteen", "sixteen", "seventeen", "eighteen", "nineteen"};
constexpr std::array<std::string_view, 8> tensWords = {"twenty", "thirty",  "forty",  "fifty",
                                                       "sixty",  "seventy", "eighty", "ninety"};
// Words that may open a bare year. "twenty" is left out because bareYear gives it a narrower rule
// in texts of two words.
constexpr std::array<std::string_view, 9> centuryLeads = {"eleven",  "twelve",    "thirteen", "fourteen", "fifteen",
                                                          "sixteen", "seventeen", "eighteen", "nineteen"};

// Dates keep 64-bit values; a reading past that range keeps its low bits.
std::optional<std::int64_t> readNumber(std::string_view words) {
    const auto value = cardinal::wordsToNumber(words);
    if (!value) return std::nullopt;
    return low64Bits(*value);
}

// Accepts 100 to 9999. The lower bound keeps a small number from passing as a year: in "december
// nineteen" the 19 fails here, which leaves it for monthAndDay to write as a day.
std::optional<std::int64_t> readYearRange(std::string_view words) {
    const auto value = readNumber(words);
    if (!value || *value < 100 || *value > 9999) return std::nullopt;
    return value;
}

std::optional<std::string> ordinalDay(std::string_view words) {
    const auto written = ordinal::parse(words);
    if (!written) return std::nullopt;
    std::string day;
    // Keeping the digits alone drops an ordinal ending, so a written "21st" becomes "21".
    for (char c : *written) {
        if (c >= '0' && c <= '9') day.push_back(c);
    }
    return day;
}

// The typed word at `index`; lower-casing never adds or removes white
// space, but should the two word lists differ, the lower-cased word stands.
std::string typedWord(const std::vector<std::string_view>& typedWords, const std::vector<std::string_view>& lowerWords,
                      std::size_t index) {
    if (typedWords.size() == lowerWords.size()) return std::string(typedWords[index]);
    return std::string(lowerWords[index]);
}

std::optional<std::string> quarter(std::string_view lower) {
    static constexpr std::array<std::pair<std::string_view, std::string_view>, 4> prefixes = {
        {{"first quarter of ", "Q1"},
         {"second quarter of ", "Q2"},
         {"third quarter of ", "Q3"},
         {"fourth quarter of ", "Q4"}}};
    for (const auto& [prefix, label] : prefixes) {
        if (!lower.starts_with(prefix) || lower.size() <= prefix.size()) continue;
        // "second quarter of twenty twenty two" leaves "twenty twenty two", read as 2000 + 22, and
        // gives "Q2 2022". An unreadable year ends the search, since no other prefix can fit the
        // same text.
        const auto year = parseYearNumber(lower.substr(prefix.size()));
        if (!year) return std::nullopt;
        return std::string(label) + " " + std::to_string(*year);
    }
    return std::nullopt;
}

std::optional<std::string> era(std::string_view lower) {
    // Each suffix starts with a space, so the letters must stand apart from the word before: "bad"
    // does not end in an era.
    static constexpr std::array<std::string_view, 4> suffixes = {" b c", " bc", " a d", " ad"};
    for (std::string_view suffix : suffixes) {
        if (!lower.ends_with(suffix)) continue;
        const std::string_view before = lower.substr(0, lower.size() - suffix.size());
        // The letter b occurs in both BC suffixes and in neither of the AD ones.
        const std::string label = suffix.find('b') != std::string_view::npos ? "BC" : "AD";
        const std::vector<std::string_view> words = splitWhitespace(before);
        if (words.size() >= 2) {
            // "nineteen ninety a d": a century and a year within it.
            const auto century = readNumber(words.front());
            const auto year = readNumber(joinWords(words, 1, words.size()));
            // Each half must fit in two digits for this sum to put them side by side: 19 * 100 +
            // 90 is 1990, written "1990AD". Any other pair falls through, and all the words are
            // read as one number.
            if (century && *century >= 1 && *century <= 99 && year && *year >= 0 && *year <= 99) {
                return std::to_string(*century * 100 + *year) + label;
            }
        }
        const auto year = readNumber(before);
        if (!year) return std::nullopt;
        return std::to_string(*year) + label;
    }
    return std::nullopt;
}

std::optional<std::string> decade(std::string_view lower) {
    for (const NamedValue& entry : decades) {
        if (!lower.ends_with(entry.word)) continue;
        const std::string_view before = trimmed(lower.substr(0, lower.size() - entry.word.size()));
        // A decade with nothing before it stands alone: "nineties" gives "90s".
        if (before.empty()) return std::to_string(entry.value) + "s";
        // The words before must be a century and nothing else, so "in the nineties" is refused
        // rather than written in part.
        const auto century = valueOf(centuries, before);
        if (!century) return std::nullopt;
        // Joined as text: "19" and "90" give "1990s". This works because each decade value has
        // exactly two digits.
        return std::to_string(*century) + std::to_string(entry.value) + "s";
    }
    return std::nullopt;
}

std::optional<std::string> monthAndYear(const std::vector<std::string_view>& typedWords,
                                        const std::vector<std::string_view>& lowerWords) {
    if (lowerWords.size() < 2 || !findMonth(lowerWords.front())) return std::nullopt;
    const auto year = parseYearNumber(joinWords(lowerWords, 1, lowerWords.size()));
    if (!year) return std::nullopt;
    return typedWord(typedWords, lowerWords, 0) + " " + std::to_string(*year);
}

std::optional<std::string> monthAndDay(const std::vector<std::string_view>& typedWords,
                                       const std::vector<std::string_view>& lowerWords) {
    if (lowerWords.size() < 2 || !findMonth(lowerWords.front())) return std::nullopt;
    const std::string month = typedWord(typedWords, lowerWords, 0);
    const std::size_t count = lowerWords.size();
    // Takes one, then two, then three words after the month as the ordinal day. In "january twenty
    // first twenty twenty" the word "twenty" alone is no ordinal, "twenty first" gives 21, and the
    // rest is read as 2020. When the rest is not a year, the loop goes on with a longer ordinal.
    for (std::size_t end = 2; end <= std::min<std::size_t>(4, count); ++end) {
        const auto day = ordinalDay(joinWords(lowerWords, 1, end));
        if (!day) continue;
        if (end == count) return month + " " + *day;
        if (const auto year = parseYearNumber(joinWords(lowerWords, end, count))) {
            return month + " " + *day + " " + std::to_string(*year);
        }
    }
    // No ordinal fitted, so a cardinal day is tried. It is exactly one word long and must lie in 1
    // to 31: "june five" gives "june 5".
    const auto day = readNumber(lowerWords[1]);
    if (!day || *day < 1 || *day > 31) return std::nullopt;
    if (count == 2) return month + " " + std::to_string(*day);
    const auto year = parseYearNumber(joinWords(lowerWords, 2, count));
    if (!year) return std::nullopt;
    return month + " " + std::to_string(*day) + " " + std::to_string(*year);
}

std::optional<std::string> bareYear(std::string_view lower, const std::vector<std::string_view>& lowerWords) {
    std::optional<std::int64_t> year;
    // Tested first because "two" and "one" are in none of the lists below, so "two thousand" would
    // be refused there as a pair.
    if (lower.size() >= 12 && (lower.starts_with("two thousand") || lower.starts_with("one thousand"))) {
        year = parseYearNumber(lower);
    } else if (lowerWords.size() == 2) {
        // Pairs that are spoken as years; "twenty twenty" and "ten fifty"
        // are more often plain numbers.
        const std::string_view first = lowerWords[0];
        const std::string_view second = lowerWords[1];
        // "twenty" needs a word from "ten" to "nineteen" after it ("twenty nineteen" is 2019),
        // while "eleven" to "nineteen" also take a tens word ("nineteen eighty" is 1980).
        // "nineteen five" is refused, as "five" is in neither list.
        const bool accepted =
            (first == "twenty" && isOneOf(teenWords, second)) ||
            ((isOneOf(teenWords, second) || isOneOf(tensWords, second)) && isOneOf(centuryLeads, first));
        if (accepted) year = parseYearNumber(lower);
    } else if (lowerWords.size() >= 3) {
        // From three words on, "twenty" may be followed by whatever parseYearNumber accepts:
        // "twenty twenty four" is 2024.
        if (isOneOf(centuryLeads, lowerWords[0]) || lowerWords[0] == "twenty") year = parseYearNumber(lower);
    }
    // Single words and refused pairs arrive here without a year.
    if (!year) return std::nullopt;
    return std::to_string(*year);
}

} // namespace

bool findMonth(std::string_view word) {
    static constexpr std::array<std::string_view, 12> months = {"january",   "february", "march",    "april",
                                                                "may",       "june",     "july",     "august",
                                                                "september", "october",  "november", "december"};
    return isOneOf(months, word);
}

// The order of the routes matters: the two thousand-phrases, a single word, a century word with a
// number after it, and last the whole text as one number. The limits of readYearRange apply to the
// single word and to the last route.
std::optional<std::int64_t> parseYearNumber(std::string_view text) {
    const std::vector<std::string_view> words = splitWhitespace(text);
    if (words.empty()) return std::nullopt;
    if (text.size() >= 12 && text.starts_with("two thousand")) {
        // 12 is the length of "two thousand". "two thousand and five" leaves "and five", then
        // "five", and 2000 + 5 is 2005.
        std::string_view rest = trimmed(text.substr(12));
        while (rest.starts_with("and ")) rest.remove_prefix(4);
        rest = trimmed(rest);
        if (rest.empty()) return 2000;
        const auto value = readNumber(rest);
        if (!value) return std::nullopt;
        // The reading can be any 64-bit value, and a plain + would be undefined on signed
        // overflow.
        return wrappingAdd64(2000, *value);
    }
    if (text.starts_with("one thousand")) {
        // "and" needs no removal here: the number reader drops it.
        const std::string_view rest = trimmed(text.substr(12));
        if (rest.empty()) return 1000;
        const auto value = readNumber(rest);
        if (!value) return std::nullopt;
        return wrappingAdd64(1000, *value);
    }
    // Has to come before the century lookup, where a lone "nineteen" would find 1900 with no words
    // left for the year.
    if (words.size() == 1) return readYearRange(words.front());
    if (const auto base = valueOf(yearBases, words.front())) {
        // Held in a named string because restView and afterZero point into it.
        const std::string rest = joinWords(words, 1, words.size());
        const std::string_view restView = rest;
        std::optional<std::string_view> afterZero;
        if (restView.starts_with("oh ")) {
            afterZero = restView.substr(3);
        } else if (restView.starts_with("o ")) {
            afterZero = restView.substr(2);
        }
        if (afterZero) {
            // "nineteen oh five"
            const auto value = readNumber(*afterZero);
            // Once a zero has been spoken, an unreadable remainder ends the attempt; the whole
            // text is not tried again. With "five" the sum is 1900 + 5.
            if (!value) return std::nullopt;
            return wrappingAdd64(*base, *value);
        }
        // The number after the century must be below 100. "twenty one hundred" leaves "one
        // hundred", which is too large, so the base is dropped and the whole text is read instead.
        if (const auto value = readNumber(rest); value && *value < 100) return wrappingAdd64(*base, *value);
    }
    return readYearRange(text);
}

std::optional<std::string> parseDayOfMonth(std::string_view typed, std::string_view lower) {
    if (!lower.starts_with("the ")) return std::nullopt;
    const std::string_view rest = lower.substr(4);
    const auto of = rest.find(" of ");
    if (of == std::string_view::npos) return std::nullopt;
    // All the words between "the " and the first " of " must form the ordinal.
    const auto day = ordinalDay(rest.substr(0, of));
    if (!day) return std::nullopt;
    const std::vector<std::string_view> words = splitWhitespace(rest.substr(of + 4));
    if (words.empty() || !findMonth(words.front())) return std::nullopt;
    // The month as it was typed ("5 January").
    std::string month(words.front());
    // The first typed word that equals the month once lower-cased supplies the spelling; if none
    // does, the lower-case month stays.
    for (std::string_view word : splitWhitespace(typed)) {
        if (lowercased(word) == words.front()) {
            month = std::string(word);
            break;
        }
    }
    if (words.size() == 1) return *day + " " + month;
    const auto year = parseYearNumber(joinWords(words, 1, words.size()));
    if (!year) return std::nullopt;
    return *day + " " + month + " " + std::to_string(*year);
}

std::optional<std::string> parse(std::string_view text) {
    const std::string_view typed = trimmed(text);
    // lower and lowerWords are views into this string, so it must live until the last pattern has
    // returned.
    const std::string lowerText = lowercased(typed);
    const std::string_view lower = lowerText;
    const std::vector<std::string_view> typedWords = splitWhitespace(typed);
    const std::vector<std::string_view> lowerWords = splitWhitespace(lower);
    if (auto written = quarter(lower)) return written;
    if (auto written = era(lower)) return written;
    if (auto written = decade(lower)) return written;
    if (auto written = parseDayOfMonth(typed, lower)) return written;
    // Must run before monthAndDay. "may twenty twenty four" is "may 2024" here, whereas
    // monthAndDay could take the first "twenty" as the day and read "twenty four" as 2000 + 4.
    if (auto written = monthAndYear(typedWords, lowerWords)) return written;
    if (auto written = monthAndDay(typedWords, lowerWords)) return written;
    return bareYear(lower, lowerWords);
}

} // namespace textnorm::itn::en::date
