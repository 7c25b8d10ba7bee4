/*
 * Converts between written ordinals and ordinal words by way of cardinal words. A number is first
 * spoken as a cardinal, and then its last word alone is replaced, so compound numbers need no
 * tables of their own. The parser checks that the written suffix belongs to the number before
 * taking that path; a mismatched suffix is kept and read after the number instead. Text that is
 * not digits plus a suffix gives nothing.
 */
#include "tn/en/Ordinal.h"

#include "lib/TextUtilities.h"
#include "tn/en/NumberWords.h"

#include <array>
#include <charconv>
#include <vector>

namespace textnorm::tn::en::ordinal {

namespace {

struct OrdinalWord {
    std::string_view cardinal;
    std::string_view ordinal;
};

// Holds the words whose ordinal is irregular along with many regular ones. Larger scale words such
// as "quadrillion" are absent and get their "th" from the fallback in cardinalToOrdinal.
constexpr std::array<OrdinalWord, 32> ordinalWords = {{{"one", "first"},
                                                       {"two", "second"},
                                                       {"three", "third"},
                                                       {"four", "fourth"},
                                                       {"five", "fifth"},
                                                       {"six", "sixth"},
                                                       {"seven", "seventh"},
                                                       {"eight", "eighth"},
                                                       {"nine", "ninth"},
                                                       {"ten", "tenth"},
                                                       {"eleven", "eleventh"},
                                                       {"twelve", "twelfth"},
                                                       {"thirteen", "thirteenth"},
                                                       {"fourteen", "fourteenth"},
                                                       {"fifteen", "fifteenth"},
                                                       {"sixteen", "sixteenth"},
                                                       {"seventeen", "seventeenth"},
                                                       {"eighteen", "eighteenth"},
                                                       {"nineteen", "nineteenth"},
                                                       {"twenty", "twentieth"},
                                                       {"thirty", "thirtieth"},
                                                       {"forty", "fortieth"},
                                                       {"fifty", "fiftieth"},
                                                       {"sixty", "sixtieth"},
                                                       {"seventy", "seventieth"},
                                                       {"eighty", "eightieth"},
                                                       {"ninety", "ninetieth"},
                                                       {"hundred", "hundredth"},
                                                       {"thousand", "thousandth"},
                                                       {"million", "millionth"},
                                                       {"billion", "billionth"},
                                                       {"trillion", "trillionth"}}};

// Expects a number that is not negative, which parse ensures by accepting digits only; a negative
// remainder would match none of the cases.
std::string_view suffixOf(std::int64_t n) {
    const std::int64_t lastTwo = n % 100;
    // The teens are tested on the last two digits before the last digit is looked at. Thus 111
    // takes "th" although it ends in 1, while 121 takes "st".
    if (lastTwo == 11 || lastTwo == 12 || lastTwo == 13) return "th";
    switch (n % 10) {
    case 1:
        return "st";
    case 2:
        return "nd";
    case 3:
        return "rd";
    default:
        return "th";
    }
}

} // namespace

// Only the last word decides the result: "twenty one" keeps "twenty" and turns "one" into "first".
// Words before it are not checked to be number words.
std::string cardinalToOrdinal(std::string_view words) {
    const std::vector<std::string_view> split = splitWhitespace(words);
    // Empty or blank text comes back unchanged, which also keeps split.back() below from being
    // called on an empty list.
    if (split.empty()) return std::string(words);
    for (const OrdinalWord& entry : ordinalWords) {
        if (entry.cardinal != split.back()) continue;
        if (split.size() == 1) return std::string(entry.ordinal);
        return joinWords(split, 0, split.size() - 1) + " " + std::string(entry.ordinal);
    }
    // Reached when the last word is not in the table: "one quintillion" gives "one quintillionth".
    // The input is used as given here, with its own spacing.
    return std::string(words) + "th";
}

// Negative numbers work because "minus" is the first word and the change is made at the end.
std::string numberToOrdinalWords(std::int64_t n) {
    return cardinalToOrdinal(numberToWords(n));
}

// Reads the last two characters as the suffix, in lower case only, and the rest as the number. A
// sign or a blank before the suffix is refused by the digit check.
std::optional<std::string> parse(std::string_view text) {
    const std::string_view trimmedText = trimmed(text);
    if (trimmedText.size() < 2) return std::nullopt;
    const std::string_view given = trimmedText.substr(trimmedText.size() - 2);
    if (given != "st" && given != "nd" && given != "rd" && given != "th") return std::nullopt;

    std::string digits;
    for (char c : trimmedText.substr(0, trimmedText.size() - 2)) {
        // Group commas are dropped, so "1,000th" is read from "1000" and gives "one thousandth".
        if (c != ',') digits.push_back(c);
    }
    // A bare suffix such as "th" has no number and is refused here; the digit loop below would let
    // the empty text pass.
    if (digits.empty()) return std::nullopt;
    for (char c : digits) {
        if (c < '0' || c > '9') return std::nullopt;
    }
    std::int64_t n = 0;
    const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), n);
    // Digits alone can still exceed the signed 64-bit range, and such a number is refused.
    if (error != std::errc{} || end != digits.data() + digits.size()) return std::nullopt;

    if (given == suffixOf(n)) return numberToOrdinalWords(n);
    // A suffix that does not belong to the number is read out as letters
    // after the number ("23th" is "twenty three th").
    const std::string number = n < 100 ? numberToWords(n) : spellDigits(digits);
    // From 100 on the digits are spelled singly, so "123th" is "one two three th". Spelling from
    // the text rather than the value keeps leading zeros.
    return number + " " + std::string(given);
}

} // namespace textnorm::tn::en::ordinal
