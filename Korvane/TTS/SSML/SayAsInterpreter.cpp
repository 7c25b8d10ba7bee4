/*
 * Turns a say-as request into English words. interpret picks one reader by the interpretation's
 * name and gives it the trimmed content; most readers cut the numbers out of the text, run them
 * through parse and spell them with words, ordinalWord or interpretYear, which lean on the
 * platform's spell-out formatter. A reader that can't make sense of its input hands the text back,
 * and helpers signal that to their callers with nullopt or an empty string. The only shared state
 * is constant word tables and regular expressions built on first use.
 */
#include "Korvane/TTS/SSML/SayAsInterpreter.h"

#include "platform/unicode/RegularExpression.h"
#include "platform/unicode/SpellOutFormatter.h"
#include "platform/unicode/UnicodeText.h"

#include <array>
#include <cstdint>
#include <limits>
#include <vector>

namespace korvane::SayAsInterpreter {

namespace {

namespace unicode = platform::unicode;

// Slot 0 is a filler so that a month number indexes the table directly, 1 for January to 12 for
// December.
const std::array<const char*, 13> monthNames = {"",        "January",  "February", "March",  "April",
                                                "May",     "June",     "July",     "August", "September",
                                                "October", "November", "December"};

// Indexed by the number itself, 1 to 19; slot 0 is a filler that ordinalWord never reads. From 20
// on, and for 0, the word is built from the cardinal instead.
const std::array<const char*, 20> ordinalWords = {"",          "first",     "second",      "third",      "fourth",
                                                  "fifth",     "sixth",     "seventh",     "eighth",     "ninth",
                                                  "tenth",     "eleventh",  "twelfth",     "thirteenth", "fourteenth",
                                                  "fifteenth", "sixteenth", "seventeenth", "eighteenth", "nineteenth"};

const std::array<const char*, 10> digitWords = {"zero", "one", "two",   "three", "four",
                                                "five", "six", "seven", "eight", "nine"};

// The expression is compiled on the first call and then shared. The result of make is dereferenced
// unchecked, so the pattern must be one that compiles; the same holds for the two patterns below.
const unicode::RegularExpression& digitPattern() {
    static const auto expression = *unicode::RegularExpression::make(R"(\d+)");
    return expression;
}

// Digits directly before an apostrophe (minutes) or a double quote
// (seconds); the mark itself is the last unit of the match.
const unicode::RegularExpression& minutePattern() {
    static const auto expression = *unicode::RegularExpression::make(R"(\d+')");
    return expression;
}

const unicode::RegularExpression& secondPattern() {
    static const auto expression = *unicode::RegularExpression::make(R"(\d+\")");
    return expression;
}

// A decimal integer with at most one leading sign and ASCII digits only;
// nothing on an empty text, any other character or 64-bit overflow.
std::optional<std::int64_t> parse(std::string_view text) {
    bool negative = false;
    if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
        negative = text.front() == '-';
        text.remove_prefix(1);
    }
    // Catches both an empty text and a lone sign, which would otherwise come out as 0.
    if (text.empty()) return std::nullopt;
    // Accumulated negatively so that the most negative value still fits.
    std::int64_t value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return std::nullopt;
        const int digit = c - '0';
        // Tests before multiplying, since signed overflow is undefined. With value at
        // -922337203685477580, a digit 8 still fits and gives the most negative number, while for
        // 9 the bound becomes -922337203685477579 and the text is refused.
        if (value < (std::numeric_limits<std::int64_t>::min() + digit) / 10) return std::nullopt;
        value = value * 10 - digit;
    }
    if (negative) return value;
    // Without a minus sign this magnitude is one more than the largest positive value, so negating
    // it would overflow.
    if (value == std::numeric_limits<std::int64_t>::min()) return std::nullopt;
    return -value;
}

std::string_view trimmed(std::string_view text) {
    return unicode::trimmingWhitespaces(text);
}

// Decides by the first scalar of the character alone. It may accept numerals outside ASCII; parse
// refuses those, so a caller that parses the result falls back to its original text.
bool isNumericCharacter(std::string_view character) {
    const auto scalars = unicode::unicodeScalars(character);
    return !scalars.empty() && unicode::hasNumericType(scalars.front());
}

// Drops everything but numeric characters, so "1,234" becomes "1234" and "21st" becomes "21".
// Hyphens stay only on request, for readers that need a minus sign.
std::string numericCharacters(std::string_view text, bool keepHyphen = false) {
    std::string kept;
    for (const auto& character : unicode::graphemeClusters(text)) {
        if (isNumericCharacter(character) || (keepHyphen && character == "-")) kept += character;
    }
    return kept;
}

std::string join(const std::vector<std::string>& parts) {
    std::string joined;
    for (std::size_t index = 0; index < parts.size(); ++index) {
        if (index > 0) joined += ' ';
        joined += parts[index];
    }
    return joined;
}

std::string interpretCardinal(std::string_view text);

// The words of n; its decimal digits when the formatter gives nothing.
std::string words(std::int64_t n) {
    // The minus sign of a negative n survives because interpretCardinal keeps hyphens.
    return interpretCardinal(std::to_string(n));
}

// Keeping hyphens lets "-5" parse as a negative number, but it also makes a range such as "5-3"
// fail in parse, so that text comes back whole instead of being read as 53.
std::string interpretCardinal(std::string_view text) {
    const auto value = parse(numericCharacters(text, true));
    if (!value) return std::string(text);
    if (auto spelled = unicode::SpellOutFormatter::english(*value)) return *spelled;
    return std::string(text);
}

bool endsWith(const std::string& text, std::string_view suffix) {
    return text.size() >= suffix.size() && text.compare(text.size() - suffix.size(), suffix.size(), suffix) == 0;
}

std::string replacingEnding(const std::string& text, std::size_t length, std::string_view replacement) {
    return text.substr(0, text.size() - length) + std::string(replacement);
}

// Turns a spelled cardinal into its ordinal. The last digits of n choose which ending to look for,
// and the text is changed only if it really ends that way; otherwise "th" is appended. So 21,
// "twenty-one", becomes "twenty-first", while 18 looks for "eight", finds "eighteen" and gets the
// plain "th".
std::string addOrdinalSuffix(const std::string& spelled, std::int64_t n) {
    // The remainder takes the sign of n, so it is made positive before the comparisons below.
    const std::int64_t lastTwo = n % 100 < 0 ? -(n % 100) : n % 100;
    if (lastTwo == 11 && endsWith(spelled, "eleven")) return replacingEnding(spelled, 6, "eleventh");
    // Must come before the switch: there 12 would look for "two", not find it and end as
    // "twelveth".
    if (lastTwo == 12 && endsWith(spelled, "twelve")) return replacingEnding(spelled, 6, "twelfth");
    if (lastTwo == 13 && endsWith(spelled, "thirteen")) return replacingEnding(spelled, 8, "thirteenth");
    switch (lastTwo % 10) {
    case 0:
        // Tens change their "y", "twenty" to "twentieth"; "ten", "hundred" and "zero" have none
        // and fall through to the plain "th".
        if (endsWith(spelled, "y")) return replacingEnding(spelled, 1, "ieth");
        break;
    case 1:
        if (endsWith(spelled, "one")) return replacingEnding(spelled, 3, "first");
        break;
    case 2:
        if (endsWith(spelled, "two")) return replacingEnding(spelled, 3, "second");
        break;
    case 3:
        if (endsWith(spelled, "three")) return replacingEnding(spelled, 5, "third");
        break;
    case 5:
        if (endsWith(spelled, "five")) return replacingEnding(spelled, 4, "fifth");
        break;
    case 8:
        // Replaced as a whole because appending "th" would double the "t".
        if (endsWith(spelled, "eight")) return replacingEnding(spelled, 5, "eighth");
        break;
    case 9:
        if (endsWith(spelled, "nine")) return replacingEnding(spelled, 4, "ninth");
        break;
    default:
        break;
    }
    return spelled + "th";
}

// Numbers from 1 to 19 come from the table without asking the formatter; the others are spelled as
// cardinals and given an ordinal ending, so 25 goes through "twenty-five" to "twenty-fifth".
std::string ordinalWord(std::int64_t n) {
    if (n >= 1 && n <= 19) return ordinalWords[static_cast<std::size_t>(n)];
    if (auto spelled = unicode::SpellOutFormatter::english(n)) return addOrdinalSuffix(*spelled, n);
    return std::to_string(n) + "th";
}

// Letters and hyphens are dropped before parsing, so "21st" is read as 21 and no sign reaches
// ordinalWord.
std::string interpretOrdinal(std::string_view text) {
    const auto value = parse(numericCharacters(text));
    return value ? ordinalWord(*value) : std::string(text);
}

// Reads four-digit years in pairs: 1984 is "nineteen eighty-four", 1905 "nineteen oh five", 1900
// "nineteen hundred". Anything outside 1000 to 9999 is read as a cardinal.
std::string interpretYear(std::int64_t n) {
    if (n < 1000 || n > 9999) return words(n);
    const std::int64_t century = n / 100;
    const std::int64_t rest = n % 100;
    if (rest == 0) return n == 2000 ? "two thousand" : words(century) + " hundred";
    // Must precede the "oh" rule, or 2005 would become "twenty oh five" instead of "two thousand
    // five". From 2010 on the pairs apply again: "twenty ten".
    if (n >= 2001 && n <= 2009) return "two thousand " + words(rest);
    if (rest <= 9) return words(century) + " oh " + words(rest);
    return words(century) + " " + words(rest);
}

// Parses each character by itself, so letters, blanks, separators and lone signs yield nothing and
// are skipped: "1-2" gives "one two".
std::string interpretDigits(std::string_view text) {
    std::vector<std::string> parts;
    for (const auto& character : unicode::graphemeClusters(text)) {
        const auto value = parse(character);
        if (value && *value >= 0 && *value <= 9) parts.emplace_back(digitWords[static_cast<std::size_t>(*value)]);
    }
    return join(parts);
}

std::string interpretCharacters(std::string_view text) {
    // Splitting by grapheme cluster rather than by byte keeps a letter together with its combining
    // marks.
    return join(unicode::graphemeClusters(text));
}

std::string interpretTelephone(std::string_view text) {
    return interpretDigits(numericCharacters(text));
}

// The UTF-8 text of a match; the patterns here only ever match ASCII.
std::string matchedText(const std::u16string& units, unicode::Utf16Range range) {
    // Match ranges count UTF-16 units, so the slice has to be taken from the UTF-16 copy of the
    // text; the same offsets into UTF-8 would drift after any non-ASCII character.
    return unicode::utf8(std::u16string_view(units).substr(static_cast<std::size_t>(range.location),
                                                           static_cast<std::size_t>(range.length)));
}

// Collects the runs of digits in the order written, whatever separates them. In "2023-12-25" the
// hyphens lie outside the matches, so they are not taken for minus signs. A run that parse refuses
// is left out.
std::vector<std::int64_t> extractDateComponents(std::string_view text) {
    const auto units = unicode::utf16(text);
    std::vector<std::int64_t> components;
    for (const auto& range : digitPattern().matches(text)) {
        if (auto value = parse(matchedText(units, range))) components.push_back(*value);
    }
    return components;
}

std::string monthName(std::int64_t month) {
    // The index is not checked here; formatDate tests the month for 1 to 12 before each call.
    return monthNames[static_cast<std::size_t>(month)];
}

// Puts the numbers in the order the format names and returns an empty string when there are too
// few or the month is outside 1 to 12. Days and years are not range-checked, and numbers beyond
// those needed are ignored.
std::string formatDate(const std::vector<std::int64_t>& c, const std::string& format) {
    auto validMonth = [](std::int64_t month) { return month >= 1 && month <= 12; };
    std::vector<std::string> parts;
    if (format == "dmy") {
        if (c.size() < 3) return {};
        if (!validMonth(c[1])) return {};
        parts = {ordinalWord(c[0]), monthName(c[1]), interpretYear(c[2])};
    } else if (format == "ymd") {
        if (c.size() < 3) return {};
        if (!validMonth(c[1])) return {};
        parts = {interpretYear(c[0]), monthName(c[1]), ordinalWord(c[2])};
    } else if (format == "md") {
        if (c.size() < 2) return {};
        if (!validMonth(c[0])) return {};
        parts = {monthName(c[0]), ordinalWord(c[1])};
    } else if (format == "dm") {
        if (c.size() < 2) return {};
        if (!validMonth(c[1])) return {};
        parts = {ordinalWord(c[0]), monthName(c[1])};
    } else if (format == "y") {
        if (c.empty()) return {};
        parts = {interpretYear(c[0])};
    } else if (format == "m") {
        if (c.empty() || !validMonth(c[0])) return {};
        parts = {monthName(c[0])};
    } else if (format == "d") {
        if (c.empty()) return {};
        parts = {ordinalWord(c[0])};
    } else {
        // Reached by "mdy" and by every format not listed above. "12/25/2023" gives "December
        // twenty-fifth twenty twenty-three".
        if (c.size() < 3) return {};
        if (!validMonth(c[0])) return {};
        parts = {monthName(c[0]), ordinalWord(c[1]), interpretYear(c[2])};
    }
    return join(parts);
}

std::string interpretDate(std::string_view text, const std::optional<std::string>& format) {
    const auto components = extractDateComponents(text);
    if (components.empty()) return std::string(text);
    const std::string spoken = formatDate(components, format ? unicode::lowercased(*format) : std::string("mdy"));
    // An empty result is formatDate's refusal, so the written date is kept.
    return spoken.empty() ? std::string(text) : spoken;
}

// Uses the first two numbers between colons as hour and minute and ignores later ones: "3:05"
// gives "three oh five", "3:00" "three o'clock". Pieces that are not plain integers are skipped,
// and with fewer than two numbers the text is returned as it is.
std::string interpretClockTime(std::string_view text) {
    std::vector<std::int64_t> numbers;
    std::size_t start = 0;
    while (start <= text.size()) {
        const auto colon = text.find(':', start);
        const auto piece = text.substr(start, colon == std::string_view::npos ? std::string_view::npos : colon - start);
        if (!piece.empty()) {
            if (auto value = parse(trimmed(piece))) numbers.push_back(*value);
        }
        // The loop has to end here: adding 1 to npos wraps to 0 and would start the scan over.
        if (colon == std::string_view::npos) break;
        start = colon + 1;
    }
    if (numbers.size() < 2) return std::string(text);
    const std::int64_t hour = numbers[0];
    const std::int64_t minute = numbers[1];
    if (minute == 0) return words(hour) + " o'clock";
    if (minute >= 1 && minute <= 9) return words(hour) + " oh " + words(minute);
    return words(hour) + " " + words(minute);
}

// The number before the mark of the pattern's first match; 0 without one.
std::int64_t durationPart(std::string_view text, const unicode::RegularExpression& pattern) {
    const auto units = unicode::utf16(text);
    const auto range = pattern.firstMatch(text, {0, static_cast<std::int64_t>(units.size())});
    if (!range) return 0;
    const std::string matched = matchedText(units, *range);
    // The last byte is the apostrophe or quote, which parse would refuse. A number too large for
    // 64 bits counts as 0, just like a missing one.
    return parse(std::string_view(matched).substr(0, matched.size() - 1)).value_or(0);
}

// Minutes and seconds are looked up independently, and a part that is 0 is left unsaid: "5'30\""
// gives "five minutes thirty seconds", and "5'0\"" just "five minutes". If both are 0 the text is
// returned.
std::string interpretDuration(std::string_view text) {
    const std::int64_t minutes = durationPart(text, minutePattern());
    const std::int64_t seconds = durationPart(text, secondPattern());
    std::vector<std::string> parts;
    if (minutes >= 1) parts.push_back(words(minutes) + (minutes == 1 ? " minute" : " minutes"));
    if (seconds >= 1) parts.push_back(words(seconds) + (seconds == 1 ? " second" : " seconds"));
    return parts.empty() ? std::string(text) : join(parts);
}

std::string interpretTime(std::string_view text) {
    // Quote marks are tested before the colon, so a text holding both is read as a duration.
    if (text.find('\'') != std::string_view::npos || text.find('"') != std::string_view::npos) {
        return interpretDuration(text);
    }
    if (text.find(':') != std::string_view::npos) return interpretClockTime(text);
    return std::string(text);
}

// Runs of separators count as one because empty pieces are dropped. The pieces are views into
// `text`, so its storage must outlive them.
std::vector<std::string_view> splitDroppingEmpty(std::string_view text, char separator) {
    std::vector<std::string_view> pieces;
    std::size_t start = 0;
    while (start <= text.size()) {
        const auto found = text.find(separator, start);
        const auto piece = text.substr(start, found == std::string_view::npos ? std::string_view::npos : found - start);
        if (!piece.empty()) pieces.push_back(piece);
        if (found == std::string_view::npos) break;
        start = found + 1;
    }
    return pieces;
}

// Halves and quarters have words of their own; other denominators use the ordinal, with an "s"
// unless the numerator is 1: 1/3 is "one third", 2/3 "two thirds".
std::string spellFraction(std::int64_t numerator, std::int64_t denominator) {
    if (denominator == 2) return numerator == 1 ? "one half" : words(numerator) + " halves";
    if (denominator == 4) return numerator == 1 ? "one quarter" : words(numerator) + " quarters";
    return words(numerator) + " " + ordinalWord(denominator) + (numerator == 1 ? "" : "s");
}

// Requires exactly two integers around the slash, so "1/2/3" is refused, as is a denominator of
// zero or less. Each side is trimmed, which lets "3 / 4" through.
std::optional<std::string> parseFractionPart(std::string_view text) {
    const auto pieces = splitDroppingEmpty(text, '/');
    if (pieces.size() != 2) return std::nullopt;
    const auto numerator = parse(trimmed(pieces[0]));
    const auto denominator = parse(trimmed(pieces[1]));
    if (!numerator || !denominator || *denominator <= 0) return std::nullopt;
    return spellFraction(*numerator, *denominator);
}

// Tries a mixed number first, with a plus sign counting as a blank: "1 3/4" and "1+3/4" both give
// "one and three quarters".
std::string interpretFraction(std::string_view text) {
    std::string spaced(text);
    for (char& c : spaced) {
        if (c == '+') c = ' ';
    }
    const auto pieces = splitDroppingEmpty(spaced, ' ');
    if (pieces.size() == 2) {
        const auto whole = parse(pieces[0]);
        const auto fraction = whole ? parseFractionPart(pieces[1]) : std::nullopt;
        if (whole && fraction) return words(*whole) + " and " + *fraction;
    }
    // Works on the original text, not on the pieces: "3 / 4" splits into three at its blanks and
    // so fails above, yet is a valid plain fraction here.
    if (auto fraction = parseFractionPart(text)) return *fraction;
    return std::string(text);
}

} // namespace

std::string interpret(std::string_view content, std::string_view interpretAs,
                      const std::optional<std::string>& format) {
    const std::string lowered = unicode::lowercased(interpretAs);
    // This is a view into `lowered`, which therefore has to be a named local that lives until the
    // function returns.
    const std::string_view name = trimmed(lowered);
    const std::string_view text = trimmed(content);
    if (name == "characters" || name == "spell-out") return interpretCharacters(text);
    if (name == "cardinal" || name == "number") return interpretCardinal(text);
    if (name == "ordinal") return interpretOrdinal(text);
    if (name == "year") {
        // Hyphens are dropped with the other non-numeric characters, so interpretYear never
        // receives a negative number from here.
        const auto value = parse(numericCharacters(text));
        return value ? interpretYear(*value) : std::string(content);
    }
    if (name == "digits") return interpretDigits(text);
    if (name == "date") return interpretDate(text, format);
    if (name == "time") return interpretTime(text);
    if (name == "telephone") return interpretTelephone(text);
    if (name == "fraction") return interpretFraction(text);
    return std::string(content);
}

} // namespace korvane::SayAsInterpreter
