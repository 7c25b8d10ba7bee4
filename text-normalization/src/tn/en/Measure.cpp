/*
 * Reads quantities with a unit into words. `parse` tries four forms in turn: a decimal with a
 * suffix ("2.5-inch"), two sides with an area or volume code ("5x10 m2"), a number with a unit
 * from the table, and a rate with a slash. `numberAndUnit` gathers the units that could end the
 * text and lets `quantity` judge what stands before each one, longest symbol first. `rate` comes
 * last and calls `parse` again for the part before its slash. The tables are constant, and a form
 * that does not fit gives nothing so that the next one is tried.
 */
#include "tn/en/Measure.h"

#include "lib/Int128.h"
#include "lib/TextUtilities.h"
#include "tn/en/NumberWords.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cstdint>
#include <vector>

namespace textnorm::tn::en::measure {

namespace {

// Both forms are spoken as they stand; the plural is stored because it cannot always be built with
// an "s" ("foot", "feet").
struct Unit {
    std::string_view symbol;
    std::string_view singular;
    std::string_view plural;
};

// Symbols are matched byte for byte: "KB" is a unit, "kb" is not.
constexpr std::array<Unit, 56> units = {{
    {"mm", "millimeter", "millimeters"},
    {"cm", "centimeter", "centimeters"},
    {"m", "meter", "meters"},
    {"km", "kilometer", "kilometers"},
    {"in", "inch", "inches"},
    {"ft", "foot", "feet"},
    {"yd", "yard", "yards"},
    {"mi", "mile", "miles"},
    {"mg", "milligram", "milligrams"},
    {"g", "gram", "grams"},
    {"kg", "kilogram", "kilograms"},
    {"lb", "pound", "pounds"},
    {"lbs", "pound", "pounds"},
    {"oz", "ounce", "ounces"},
    {"t", "ton", "tons"},
    {"ml", "milliliter", "milliliters"},
    {"l", "liter", "liters"},
    {"L", "liter", "liters"},
    {"gal", "gallon", "gallons"},
    {"km/h", "kilometer per hour", "kilometers per hour"},
    {"kmh", "kilometer per hour", "kilometers per hour"},
    {"mph", "mile per hour", "miles per hour"},
    {"m/s", "meter per second", "meters per second"},
    {"kph", "kilometer per hour", "kilometers per hour"},
    {"mbps", "megabit per second", "megabits per second"},
    {"gbps", "gigabit per second", "gigabits per second"},
    {"kbps", "kilobit per second", "kilobits per second"},
    {"s", "second", "seconds"},
    {"sec", "second", "seconds"},
    {"min", "minute", "minutes"},
    {"h", "hour", "hours"},
    {"hr", "hour", "hours"},
    {"hrs", "hour", "hours"},
    {"°C", "degree Celsius", "degrees Celsius"},
    {"°F", "degree Fahrenheit", "degrees Fahrenheit"},
    {"°K", "kelvin", "kelvin"},
    {"C", "degree Celsius", "degrees Celsius"},
    {"F", "degree Fahrenheit", "degrees Fahrenheit"},
    {"KB", "kilobyte", "kilobytes"},
    {"MB", "megabyte", "megabytes"},
    {"GB", "gigabyte", "gigabytes"},
    {"TB", "terabyte", "terabytes"},
    {"sq ft", "square foot", "square feet"},
    {"sq m", "square meter", "square meters"},
    {"sq km", "square kilometer", "square kilometers"},
    {"mm³", "cubic millimeter", "cubic millimeters"},
    {"cm³", "cubic centimeter", "cubic centimeters"},
    {"m³", "cubic meter", "cubic meters"},
    {"km³", "cubic kilometer", "cubic kilometers"},
    {"Hz", "hertz", "hertz"},
    {"kHz", "kilohertz", "kilohertz"},
    {"MHz", "megahertz", "megahertz"},
    {"GHz", "gigahertz", "gigahertz"},
    {"psi", "p s i", "p s i"},
    {"atm", "atmosphere", "atmospheres"},
    {"%", "percent", "percent"},
}};

struct AreaCode {
    std::string_view code;
    std::string_view spoken;
};

// Only plurals are needed, as `dimensions` uses these codes after two sides.
constexpr std::array<AreaCode, 13> areaCodes = {{
    {"m2", "square meters"},
    {"m²", "square meters"},
    {"km2", "square kilometers"},
    {"km²", "square kilometers"},
    {"cm2", "square centimeters"},
    {"cm²", "square centimeters"},
    {"mm2", "square millimeters"},
    {"mm²", "square millimeters"},
    {"ft2", "square feet"},
    {"m3", "cubic meters"},
    {"m³", "cubic meters"},
    {"km3", "cubic kilometers"},
    {"km³", "cubic kilometers"},
}};

// In lower case, because `quantity` lowers the word before it looks here; "5 Million kg" is
// therefore read too.
constexpr std::array<std::string_view, 4> scaleWords = {"thousand", "million", "billion", "trillion"};

bool isDigit(char c) {
    return c >= '0' && c <= '9';
}

bool isAsciiLetter(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

bool isSpace(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
}

// True for an empty text, so callers that need a digit test for emptiness themselves.
bool allDigits(std::string_view text) {
    return std::all_of(text.begin(), text.end(), isDigit);
}

// Removes the commas wherever they stand, without checking the groups: "1,234" gives "1234".
std::string withoutCommas(std::string_view text) {
    std::string result;
    for (char c : text) {
        if (c != ',') result.push_back(c);
    }
    return result;
}

// Non-empty ASCII digits that fit an unsigned 128-bit value.
std::optional<UInt128> wholeValue(std::string_view digits) {
    if (digits.empty() || !allDigits(digits)) return std::nullopt;
    constexpr UInt128 limit = ~static_cast<UInt128>(0);
    UInt128 value = 0;
    for (char c : digits) {
        const auto digit = static_cast<unsigned>(c - '0');
        // Tests before multiplying, since unsigned overflow would wrap unnoticed. With a limit of
        // 255 and a value of 25, the digit 5 passes because (255 - 5) / 10 is 25, but 6 fails
        // because (255 - 6) / 10 is 24.
        if (value > (limit - digit) / 10) return std::nullopt;
        value = value * 10 + digit;
    }
    return value;
}

// Non-empty ASCII digits that fit a signed 64-bit value.
std::optional<std::int64_t> value64(std::string_view digits) {
    if (digits.empty() || !allDigits(digits)) return std::nullopt;
    std::int64_t value = 0;
    const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
    if (error != std::errc{} || end != digits.data() + digits.size()) return std::nullopt;
    return value;
}

std::string lowerAscii(std::string_view text) {
    std::string result(text);
    for (char& c : result) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return result;
}

// Needs the exact symbol and gives null when there is none. The pointer leads into the constant
// table and stays valid.
const Unit* findUnit(std::string_view symbol) {
    for (const Unit& unit : units) {
        if (unit.symbol == symbol) return &unit;
    }
    return nullptr;
}

// The text must not be empty, because its last character is read; `parse` makes sure of that. The
// number needs digits on both sides of its point: "1.5x" gives "one point five x", while "10-inch"
// and ".5x" give nothing.
std::optional<std::string> decimalWithSuffix(std::string_view text) {
    std::string_view number;
    std::string suffix;
    const std::size_t dash = text.find('-');
    if (dash != std::string_view::npos) {
        suffix = text.substr(dash + 1);
        number = text.substr(0, dash);
        // An empty suffix would pass the letter test below, so "2.5-" has to be stopped here.
        if (suffix.empty()) return std::nullopt;
    } else if (text.back() == 'x' || text.back() == 'X') {
        suffix = "x";
        number = text.substr(0, text.size() - 1);
    } else {
        return std::nullopt;
    }
    if (!std::all_of(suffix.begin(), suffix.end(), isAsciiLetter)) return std::nullopt;
    const std::size_t point = number.find('.');
    if (point == std::string_view::npos) return std::nullopt;
    const std::string_view fraction = number.substr(point + 1);
    if (fraction.empty() || !allDigits(fraction)) return std::nullopt;
    const auto whole = wholeValue(withoutCommas(number.substr(0, point)));
    if (!whole) return std::nullopt;
    return numberToWordsAnd(*whole) + " point " + spellDigits(fraction) + " " + suffix;
}

// "5x10 m2" gives "five by ten square meters". The text is cut at its first space and the rest
// must equal a code exactly, so a second space makes it fail. Both sides must be whole numbers.
std::optional<std::string> dimensions(std::string_view text) {
    const std::size_t space = text.find(' ');
    if (space == std::string_view::npos) return std::nullopt;
    const std::string_view code = text.substr(space + 1);
    const auto area = std::find_if(areaCodes.begin(), areaCodes.end(),
                                   [code](const AreaCode& candidate) { return candidate.code == code; });
    if (area == areaCodes.end()) return std::nullopt;
    const std::string_view sides = text.substr(0, space);
    const std::size_t by = sides.find_first_of("xX");
    if (by == std::string_view::npos) return std::nullopt;
    const auto first = wholeValue(sides.substr(0, by));
    const auto second = wholeValue(sides.substr(by + 1));
    if (!first || !second) return std::nullopt;
    return numberToWordsAnd(*first) + " by " + numberToWordsAnd(*second) + " " + std::string(area->spoken);
}

// Says whether the symbol may end the text as a unit. A one-letter unit needs a space before it,
// so "5 m" fits and "5m" does not; longer symbols and "%" may also follow a digit, as in "5kg" and
// "5%". After any other character the symbol is only the tail of something longer, like the "h" in
// "km/h".
bool fitsBoundary(std::string_view text, std::string_view symbol) {
    if (!text.ends_with(symbol)) return false;
    // There is no character before the symbol to look at. `quantity` later rejects such a text, as
    // it has no number.
    if (text.size() == symbol.size()) return true;
    const char before = text[text.size() - symbol.size() - 1];
    if (symbol.size() == 1 && isAsciiLetter(symbol.front())) return before == ' ';
    return before == ' ' || isDigit(before);
}

// The quantity in front of one unit, or nothing so the next unit is tried.
std::optional<std::string> quantity(std::string_view text, const Unit& unit) {
    std::string_view number = trimmed(text.substr(0, text.size() - unit.symbol.size()));
    if (number.empty()) return std::nullopt;
    // "1990 s" is a decade, not a stretch of seconds.
    if (unit.symbol == "s" && number.size() == 4 && allDigits(number) && (number[3] == '0')) return std::nullopt;

    const auto lastSpace = std::find_if(number.rbegin(), number.rend(), isSpace);
    if (lastSpace != number.rend()) {
        // The distance from a reverse iterator to `rend` is the index plus one. In "5 million" the
        // space has index 1, the distance is 2, and `at` is 1.
        const std::size_t at = static_cast<std::size_t>(number.rend() - lastSpace) - 1;
        const std::string scale = lowerAscii(number.substr(at + 1));
        if (std::find(scaleWords.begin(), scaleWords.end(), scale) != scaleWords.end()) {
            // Only a whole count without a sign is read here: "5 million kg" gives "five million
            // kilograms". For any other count the code goes on, and the letters of the scale word
            // then fail the digit test below.
            if (const auto count = wholeValue(withoutCommas(number.substr(0, at)))) {
                return numberToWordsAnd(*count) + " " + scale + " " + std::string(unit.plural);
            }
        }
    }

    const bool negative = number.front() == '-';
    // Spaces after the sign are dropped too, so "- 5 kg" reads like "-5 kg". A lone "-" leaves an
    // empty number, which the next test rejects.
    if (negative) number = trimmed(number.substr(1));
    const std::string digits = withoutCommas(number);
    if (digits.empty() || !std::all_of(digits.begin(), digits.end(), [](char c) { return isDigit(c) || c == '.'; })) {
        return std::nullopt;
    }
    const std::string sign = negative ? "minus " : "";
    const std::size_t point = digits.find('.');
    if (point != std::string::npos) {
        const std::string_view whole = std::string_view(digits).substr(0, point);
        // A missing whole part counts as zero, so ".5 kg" gives "zero point five kilograms".
        const auto value = whole.empty() ? std::optional<std::int64_t>(0) : value64(whole);
        if (!value) return std::nullopt;
        // The value comes from digits alone and cannot be negative, so the cast keeps it. A
        // decimal takes the plural even for "1.0".
        return sign + numberToWordsAnd(static_cast<UInt128>(*value)) + " point " +
               spellDigits(std::string_view(digits).substr(point + 1)) + " " + std::string(unit.plural);
    }
    const auto value = wholeValue(digits);
    if (!value) return std::nullopt;
    // The sign has been taken off by now, so "-1 kg" gets the singular as "1 kg" does.
    return sign + numberToWordsAnd(*value) + " " + std::string(*value == 1 ? unit.singular : unit.plural);
}

std::optional<std::string> numberAndUnit(std::string_view text) {
    std::vector<const Unit*> candidates;
    for (const Unit& unit : units) {
        if (fitsBoundary(text, unit.symbol)) candidates.push_back(&unit);
    }
    // Puts longer symbols first: "5 sq ft" ends in both "sq ft" and "ft", and the longer one
    // leaves just the number "5" in front. Length is counted in bytes, which is enough here
    // because the symbols all end the same text.
    std::stable_sort(candidates.begin(), candidates.end(),
                     [](const Unit* lhs, const Unit* rhs) { return lhs->symbol.size() > rhs->symbol.size(); });
    for (const Unit* unit : candidates) {
        if (auto spoken = quantity(text, *unit)) return spoken;
    }
    return std::nullopt;
}

// Handles rates that are not units of their own; "100 km/h" is already read by `numberAndUnit`.
// The part after the first slash must be a unit symbol, and it is spoken in the singular.
std::optional<std::string> rate(std::string_view text) {
    const std::size_t slash = text.find('/');
    if (slash == std::string_view::npos) return std::nullopt;
    const Unit* per = findUnit(trimmed(text.substr(slash + 1)));
    if (per == nullptr) return std::nullopt;
    const std::string_view left = trimmed(text.substr(0, slash));
    // "60 mi/h" reads "60 mi" as a quantity and gives "sixty miles per hour". The left part holds
    // no slash, so the inner `parse` cannot come back to this line a second time.
    if (auto spoken = parse(left)) return *spoken + " per " + std::string(per->singular);
    // Without a unit on the left a whole number will do: "5/min" gives "five per minute".
    const auto count = wholeValue(withoutCommas(left));
    if (!count) return std::nullopt;
    return numberToWordsAnd(*count) + " per " + std::string(per->singular);
}

} // namespace

std::optional<std::string> parse(std::string_view text) {
    const std::string_view whole = trimmed(text);
    // The forms below read the first or last character without asking, so an empty text must stop
    // here.
    if (whole.empty()) return std::nullopt;
    if (auto spoken = decimalWithSuffix(whole)) return spoken;
    if (auto spoken = dimensions(whole)) return spoken;
    if (auto spoken = numberAndUnit(whole)) return spoken;
    return rate(whole);
}

} // namespace textnorm::tn::en::measure
