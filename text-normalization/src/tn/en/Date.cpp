/*
 * Reads dates, decades, quarters, eras and lone years by trying one reader after another; the
 * first that accepts the whole text wins. The readers share small field parsers that check a
 * month, a day or a year, and build their phrases from the results. Month-first input gives
 * "january fifth", day-first input "the fifth of january", with any year added last. verbalizeYear
 * voices full years here and house numbers for addresses. The only shared data are constant
 * tables.
 */
#include "tn/en/Date.h"

#include "lib/TextUtilities.h"
#include "tn/en/NumberWords.h"

#include <algorithm>
#include <array>
#include <vector>

namespace textnorm::tn::en::date {

namespace {

constexpr std::array<std::string_view, 12> monthNames = {"january",   "february", "march",    "april",
                                                         "may",       "june",     "july",     "august",
                                                         "september", "october",  "november", "december"};

struct MonthWord {
    std::string_view word;
    std::uint32_t month;
};

// Words are in lower case without a stop, the form parseMonth compares. Keep the array size equal
// to the number of entries: a spare slot would hold an empty word and month 0.
constexpr std::array<MonthWord, 24> monthWords = {{
    {"jan", 1},  {"january", 1},  {"feb", 2},    {"february", 2},  {"mar", 3},  {"march", 3},
    {"apr", 4},  {"april", 4},    {"may", 5},    {"jun", 6},       {"june", 6}, {"jul", 7},
    {"july", 7}, {"aug", 8},      {"august", 8}, {"sep", 9},       {"sept", 9}, {"september", 9},
    {"oct", 10}, {"october", 10}, {"nov", 11},   {"november", 11}, {"dec", 12}, {"december", 12},
}};

constexpr std::array<std::string_view, 31> dayOrdinals = {
    "first",         "second",       "third",         "fourth",       "fifth",        "sixth",          "seventh",
    "eighth",        "ninth",        "tenth",         "eleventh",     "twelfth",      "thirteenth",     "fourteenth",
    "fifteenth",     "sixteenth",    "seventeenth",   "eighteenth",   "nineteenth",   "twentieth",      "twenty first",
    "twenty second", "twenty third", "twenty fourth", "twenty fifth", "twenty sixth", "twenty seventh", "twenty eighth",
    "twenty ninth",  "thirtieth",    "thirty first"};

struct Plural {
    std::string_view word;
    std::string_view plural;
};

// Holds the words that can end a decade's reading: 1910 ends in "ten", 1900 in "hundred", 2000 in
// "thousand".
constexpr std::array<Plural, 11> decadePlurals = {{{"ten", "tens"},
                                                   {"twenty", "twenties"},
                                                   {"thirty", "thirties"},
                                                   {"forty", "forties"},
                                                   {"fifty", "fifties"},
                                                   {"sixty", "sixties"},
                                                   {"seventy", "seventies"},
                                                   {"eighty", "eighties"},
                                                   {"ninety", "nineties"},
                                                   {"hundred", "hundreds"},
                                                   {"thousand", "thousands"}}};

bool isDigit(char c) {
    return c >= '0' && c <= '9';
}

bool allDigits(std::string_view text) {
    return !text.empty() && std::all_of(text.begin(), text.end(), isDigit);
}

// Decimal digits after at most one "+", fitting 32 bits.
std::optional<std::uint32_t> readNumber(std::string_view text) {
    // Because a plus sign is let through, callers that need bare digits or a fixed width test
    // allDigits first.
    if (text.starts_with('+')) text.remove_prefix(1);
    if (!allDigits(text)) return std::nullopt;
    std::uint64_t value = 0;
    for (char c : text) {
        value = value * 10 + static_cast<std::uint64_t>(c - '0');
        if (value > 0xFFFFFFFFu) return std::nullopt;
    }
    return static_cast<std::uint32_t>(value);
}

std::string_view withoutTrailingStops(std::string_view text) {
    while (text.ends_with('.')) text.remove_suffix(1);
    return text;
}

std::string words(std::uint32_t n) {
    return numberToWords(static_cast<std::int64_t>(n));
}

// Takes two or four digits ending in 0, then "s" with or without a space before it. Only the last
// word of the reading is made plural: "'80s" is "eighties", "1980 s" is "nineteen eighties".
// "1985s" and "100s" give nothing.
std::optional<std::string> decade(std::string_view text) {
    std::string joined(text);
    if (joined.size() >= 2 && joined.ends_with(" s")) joined.erase(joined.size() - 2, 1);
    if (!joined.ends_with('s')) return std::nullopt;
    std::string_view digits = std::string_view(joined).substr(0, joined.size() - 1);
    if (digits.starts_with('\'')) digits.remove_prefix(1);
    if (!allDigits(digits)) return std::nullopt;
    const auto value = readNumber(digits);
    if (!value || *value % 10 != 0) return std::nullopt;
    if (digits.size() == 2) {
        const auto plural = pluralizeDecadeWord(words(*value));
        if (!plural) return std::nullopt;
        return std::string(*plural);
    }
    if (digits.size() != 4 || *value < 1000) return std::nullopt;
    const std::string year = verbalizeYear(*value);
    const std::size_t lastSpace = year.rfind(' ');
    const std::string_view last = std::string_view(year).substr(lastSpace == std::string::npos ? 0 : lastSpace + 1);
    const auto plural = pluralizeDecadeWord(last);
    if (!plural) return std::nullopt;
    return (lastSpace == std::string::npos ? std::string() : year.substr(0, lastSpace + 1)) + std::string(*plural);
}

// The quarter comes before the Q and the year after it: "1Q2023" is "the first quarter of twenty
// twenty three". "Q1 2023" has no number before the Q and gives nothing.
std::optional<std::string> quarter(std::string_view text) {
    const std::size_t q = text.find_first_of("Qq");
    if (q == std::string_view::npos) return std::nullopt;
    const auto number = readNumber(trimmed(text.substr(0, q)));
    if (!number || *number < 1 || *number > 4) return std::nullopt;
    const std::string_view year = trimmed(text.substr(q + 1));
    if (!allDigits(year) || (year.size() != 2 && year.size() != 4)) return std::nullopt;
    return "the " + ordinalWord(*number) + " quarter of " + verbalizeYear(*readNumber(year));
}

// Splits at the last space, so the label must come last: "44 b.c." is "forty four BC", "AD 44"
// gives nothing.
std::optional<std::string> era(std::string_view text) {
    const std::size_t space = text.rfind(' ');
    if (space == std::string_view::npos) return std::nullopt;
    std::string label;
    for (char c : trimmed(text.substr(space + 1))) {
        if (c == '.') continue;
        label.push_back(c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c);
    }
    if (label != "AD" && label != "BC") return std::nullopt;
    const std::string_view number = trimmed(text.substr(0, space));
    if (!allDigits(number)) return std::nullopt;
    const auto year = readNumber(number);
    if (!year) return std::nullopt;
    return verbalizeYear(*year) + " " + label;
}

// Four bare digits count as a year only from 1000 to 2099 and not on a round hundred: 1905 is
// read, 1900 gives nothing.
std::optional<std::string> bareYear(std::string_view text) {
    if (text.size() != 4 || !allDigits(text)) return std::nullopt;
    const std::uint32_t year = *readNumber(text);
    if (year < 1000 || year > 2099 || year % 100 == 0) return std::nullopt;
    return verbalizeYear(year);
}

} // namespace

// Splits the year into hundreds and the last two digits: 1985 is "nineteen eighty five", 1905
// "nineteen oh five". Keep "oh" a separate word, because readHouseNumber replaces it by whole-word
// comparison.
std::string verbalizeYear(std::uint32_t year) {
    const std::uint32_t lo = year % 100;
    if (year == 0) return "zero";
    if (year < 100) return words(year);
    if (year < 1000) {
        const std::string hi = words(year / 100);
        if (lo == 0) return hi + " hundred";
        if (lo < 10) return hi + " oh " + words(lo);
        return hi + " " + words(lo);
    }
    // Round hundreds must leave before the general case, which would put an "oh" into 1900. Here
    // 1900 is "nineteen hundred" and 2000 "two thousand".
    if (lo == 0) {
        if (year % 1000 == 0) return words(year / 1000) + " thousand";
        return words(year / 100) + " hundred";
    }
    // Without this case 2005 would be "twenty oh five"; 2010 goes on to "twenty ten".
    if (year >= 2001 && year <= 2009) return "two thousand " + words(lo);
    return words(year / 100) + (lo < 10 ? " oh " : " ") + words(lo);
}

// Letter case and trailing stops do not matter: "Sept." gives "september". The result views a
// constant table, so it outlives the argument.
std::optional<std::string_view> parseMonth(std::string_view word) {
    const std::string lower = lowercased(withoutTrailingStops(trimmed(word)));
    if (lower.empty()) return std::nullopt;
    for (const MonthWord& candidate : monthWords) {
        if (candidate.word == lower) return monthNames[candidate.month - 1];
    }
    return std::nullopt;
}

std::optional<std::string_view> monthNumName(std::uint32_t month) {
    if (month < 1 || month > 12) return std::nullopt;
    return monthNames[month - 1];
}

// The calls in this file pass a checked day or quarter, which stays within the table.
std::string ordinalWord(std::uint32_t n) {
    if (n >= 1 && n <= 31) return std::string(dayOrdinals[n - 1]);
    return words(n) + "th";
}

std::optional<std::string_view> pluralizeDecadeWord(std::string_view word) {
    for (const Plural& plural : decadePlurals) {
        if (plural.word == word) return plural.plural;
    }
    return std::nullopt;
}

// The ending is removed without comparing it to the number. "3rd" and "03" are both 3; "+3" fails
// the digit test, though readNumber alone would take it.
std::optional<std::uint32_t> parseDay(std::string_view text) {
    text = trimmed(text);
    for (std::string_view ending : {"st", "nd", "rd", "th"}) {
        while (text.ends_with(ending)) text.remove_suffix(ending.size());
    }
    if (!allDigits(text)) return std::nullopt;
    const auto day = readNumber(text);
    if (!day || *day < 1 || *day > 31) return std::nullopt;
    return day;
}

// Two digits are read with no century added: "98" is "ninety eight". A leading zero has the field
// spelled out, so that the zero is heard. Lengths other than two and four give nothing.
std::optional<std::string> parseYearField(std::string_view text) {
    if (!allDigits(text)) return std::nullopt;
    if (text.size() == 4) return verbalizeYear(*readNumber(text));
    if (text.size() != 2) return std::nullopt;
    if (text.front() == '0') return spellDigits(text);
    return words(*readNumber(text));
}

// Takes the month as a word, before or after the day: "January 5, 2020" is "january fifth, twenty
// twenty", "5 Jan" is "the fifth of january". A year needs four digits.
std::optional<std::string> parseWordDate(std::string_view text) {
    // A sentence's full stop after the last digit is the sentence's: read
    // the date without it and give it back after the reading.
    std::size_t stops = 0;
    while (stops < text.size() && text[text.size() - 1 - stops] == '.') ++stops;
    // The recursion goes one level deep, as the shortened text ends in a digit. In "5 Jan." the
    // stop follows a letter, so it stays for parseMonth, which drops it.
    if (stops > 0 && stops < text.size() && isDigit(text[text.size() - 1 - stops])) {
        if (auto spoken = parseWordDate(text.substr(0, text.size() - stops))) {
            return *spoken + std::string(stops, '.');
        }
        return std::nullopt;
    }

    // The fields are views into this copy, so it has to live as long as they do. "5-Jan-2020"
    // becomes three fields.
    std::string spaced(text);
    std::replace_if(
        spaced.begin(), spaced.end(), [](char c) { return c == ',' || c == '-'; }, ' ');
    const std::vector<std::string_view> fields = splitWhitespace(spaced);
    if (fields.size() != 2 && fields.size() != 3) return std::nullopt;

    std::optional<std::string> year;
    if (fields.size() == 3) {
        const std::string_view digits = withoutTrailingStops(trimmed(fields[2]));
        if (digits.size() != 4 || !allDigits(digits)) return std::nullopt;
        year = verbalizeYear(*readNumber(digits));
    }
    // Looks in the original text, because the copy no longer has its commas.
    const bool comma = text.find(',') != std::string_view::npos;

    std::string base;
    // A leading month settles the order, so "January 2020" gives nothing: 2020 is no day.
    if (const auto month = parseMonth(fields[0])) {
        const auto day = parseDay(fields[1]);
        if (!day) return std::nullopt;
        base = std::string(*month) + " " + ordinalWord(*day);
    } else {
        const auto day = parseDay(fields[0]);
        const auto second = parseMonth(fields[1]);
        if (!day || !second) return std::nullopt;
        base = "the " + ordinalWord(*day) + " of " + std::string(*second);
    }
    return withYear(std::move(base), year, comma);
}

std::string withYear(std::string base, const std::optional<std::string>& year, bool comma) {
    if (!year) return base;
    return base + (comma ? ", " : " ") + *year;
}

// The separator must occur exactly twice. Three layouts are tried in turn: a month word first, a
// four-character year first ("2020-01-05"), then numbers with the year last.
std::optional<std::string> parseNumericDate(std::string_view text) {
    char separator = 0;
    for (char candidate : {'/', '-', '.'}) {
        if (std::count(text.begin(), text.end(), candidate) == 2) {
            separator = candidate;
            break;
        }
    }
    if (separator == 0) return std::nullopt;
    const std::size_t first = text.find(separator);
    const std::size_t second = text.find(separator, first + 1);
    const std::string_view f0 = trimmed(text.substr(0, first));
    const std::string_view f1 = trimmed(text.substr(first + 1, second - first - 1));
    const std::string_view f2 = trimmed(text.substr(second + 1));

    // Reads dates that parseWordDate turns down, such as "Jan/5/98".
    if (const auto month = parseMonth(f0)) {
        const auto day = parseDay(f1);
        const auto year = parseYearField(f2);
        if (!day || !year) return std::nullopt;
        return std::string(*month) + " " + ordinalWord(*day) + " " + *year;
    }
    if (f0.size() == 4) {
        const auto year = readNumber(f0);
        const auto month = readNumber(f1);
        const auto day = parseDay(f2);
        if (!year || !month || !day || *month < 1 || *month > 12) return std::nullopt;
        return std::string(*monthNumName(*month)) + " " + ordinalWord(*day) + " " + verbalizeYear(*year);
    }
    const auto year = parseYearField(f2);
    const auto a = readNumber(f0);
    const auto b = readNumber(f1);
    if (!year || !a || !b) return std::nullopt;
    // A first number up to 12 is the month: "5/12/2020" is "may twelfth twenty twenty". A zero
    // second number is sent in here to be refused; further down it would reach monthNumName as
    // month 0, and the empty result would be dereferenced.
    if (*a < 13 || *b == 0) {
        if (*a < 1 || *a > 12 || *b < 1 || *b > 31) return std::nullopt;
        return std::string(*monthNumName(*a)) + " " + ordinalWord(*b) + " " + *year;
    }
    // The first number is at least 13 by now, so it can only be a day: "25/12/2020" is "the twenty
    // fifth of december twenty twenty", and "13/13/2020" gives nothing.
    if (*a > 31 || *b > 12) return std::nullopt;
    return "the " + ordinalWord(*a) + " of " + std::string(*monthNumName(*b)) + " " + *year;
}

// Trimming comes first because readers such as bareYear count characters and do not trim for
// themselves.
std::optional<std::string> parse(std::string_view text) {
    const std::string_view t = trimmed(text);
    if (t.empty()) return std::nullopt;
    if (auto spoken = decade(t)) return spoken;
    if (t.starts_with("the ")) {
        auto spoken = parseWordDate(t.substr(4));
        // The article is cut off for the attempt and comes back with the day-first phrase: "the 5
        // May" is "the fifth of may". A month-first reading would lose it, so it is not accepted.
        if (spoken && spoken->starts_with("the ")) return spoken;
    }
    if (auto spoken = parseWordDate(t)) return spoken;
    if (auto spoken = parseNumericDate(t)) return spoken;
    if (auto spoken = quarter(t)) return spoken;
    if (auto spoken = era(t)) return spoken;
    return bareYear(t);
}

} // namespace textnorm::tn::en::date
