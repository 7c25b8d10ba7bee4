/*
 * Reads a code aloud piece by piece. parse first checks that each character is a letter, a digit,
 * a dash, a slash or a known symbol and that a digit is present, then turns away capitals with a
 * small last digit, then tries the "number per unit" form. What is left is cut at dashes and
 * slashes, and renderSegment speaks each stretch. The segments append to one shared output string
 * in which dashes and slashes stay as written, and appendItem looks at the end of that string to
 * decide whether a space is due.
 */
#include "tn/en/Serial.h"

#include "lib/TextUtilities.h"
#include "tn/en/NumberWords.h"

#include <array>
#include <charconv>
#include <cstdint>

namespace textnorm::tn::en::serial {

namespace {

struct Symbol {
    std::string_view written;
    std::string_view spoken;
};

// Written as UTF-8 so that the multi-byte currency signs match as a whole.
constexpr std::array<Symbol, 12> symbols = {{
    {"#", "hash"},
    {"$", "dollar"},
    {"%", "percent"},
    {"&", "and"},
    {"*", "asterisk"},
    {"+", "plus"},
    {"=", "equals"},
    {"@", "at"},
    {"\u00A3", "pound"},
    {"\u00A5", "yen"},
    {"\u20A9", "won"},
    {"\u20AC", "euro"},
}};

bool isDigit(char c) {
    return c >= '0' && c <= '9';
}

bool isLetter(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

bool isUpper(char c) {
    return c >= 'A' && c <= 'Z';
}

// The symbol that begins the text, if any.
const Symbol* symbolAt(std::string_view text) {
    for (const Symbol& symbol : symbols) {
        if (text.starts_with(symbol.written)) return &symbol;
    }
    return nullptr;
}

// Gives nothing for an empty run, for a run with another character in it, or for a value beyond 64
// bits.
std::optional<std::int64_t> readNumber(std::string_view digits) {
    std::int64_t value = 0;
    const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
    if (error != std::errc() || end != digits.data() + digits.size()) return std::nullopt;
    return value;
}

// One non-zero digit followed only by zeros ("100") reads better as a
// number even inside a code.
bool isRoundNumber(std::string_view digits) {
    if (digits.empty() || digits.front() == '0') return false;
    // The search starts after the first digit, so a single digit such as "5" counts as round too.
    return digits.find_first_not_of('0', 1) == std::string_view::npos;
}

// The run must not be empty. A leading zero is always spelled, so "007" keeps its zeros. Beside
// letters, three digits or more are spelled unless round: "123" is "one two three" but "100" is
// "one hundred". Without letters, up to four digits are read as a number and five or more are
// spelled.
std::optional<std::string> readDigits(std::string_view run, bool lettered) {
    bool spell = false;
    if (run.front() == '0') {
        spell = true;
    } else if (lettered) {
        spell = run.size() >= 3 && !isRoundNumber(run);
    } else {
        spell = run.size() > 4;
    }
    if (spell) return spellDigits(run);
    const auto value = readNumber(run);
    // Only a long round number beside letters can fail here, for example 1 followed by nineteen
    // zeros, since the other runs that get this far have four digits at most.
    if (!value) return std::nullopt;
    return numberToWords(*value);
}

// A space goes between items of one segment but not after a kept dash or slash, which gives
// "SN-four thousand five hundred twelve-X".
void appendItem(std::string& output, std::string_view item) {
    if (!output.empty() && output.back() != '-' && output.back() != '/') output += ' ';
    output.append(item);
}

} // namespace

// On false, the output may already hold the items before the failing one, so a caller has to drop
// it, as parse does.
bool renderSegment(std::string_view segment, std::string& output) {
    // A leading, trailing or doubled dash leaves an empty segment, which adds nothing: "-5"
    // becomes "-five".
    if (segment.empty()) return true;
    bool lettered = false;
    // Letters are looked for in the whole segment before anything is read, because a digit run may
    // come before the letters that change how it is read.
    for (char c : segment) lettered = lettered || isLetter(c);
    std::size_t index = 0;
    while (index < segment.size()) {
        const char c = segment[index];
        if (isLetter(c) || isDigit(c)) {
            const bool letters = isLetter(c);
            std::size_t end = index;
            while (end < segment.size() && (letters ? isLetter(segment[end]) : isDigit(segment[end]))) ++end;
            const std::string_view run = segment.substr(index, end - index);
            if (letters) {
                appendItem(output, run);
            } else {
                const auto spoken = readDigits(run, lettered);
                if (!spoken) return false;
                appendItem(output, *spoken);
            }
            index = end;
            continue;
        }
        const Symbol* symbol = symbolAt(segment.substr(index));
        if (symbol == nullptr) return false;
        appendItem(output, symbol->spoken);
        // Steps by the byte length of the symbol, as the currency signs take two or three bytes.
        index += symbol->written.size();
    }
    return true;
}

std::optional<std::string> parse(std::string_view text) {
    const std::string_view t = trimmed(text);
    if (t.empty()) return std::nullopt;
    bool anyDigit = false;
    for (std::size_t index = 0; index < t.size();) {
        const char c = t[index];
        if (isLetter(c) || isDigit(c) || c == '-' || c == '/') {
            anyDigit = anyDigit || isDigit(c);
            ++index;
            continue;
        }
        const Symbol* symbol = symbolAt(t.substr(index));
        if (symbol == nullptr) return std::nullopt;
        index += symbol->written.size();
    }
    if (!anyDigit) return std::nullopt;

    // Capitals ending in 0, 1 or 2 ("A1", "XYZ0") are more often a grid
    // square, a paper size or a name than a code to read out.
    if (t.size() > 1) {
        // In "XYZ0" each character before the last is a capital, so the text is refused. "B12"
        // passes, because the "1" before its last digit is no capital.
        bool capitalsThenSmallDigit = t.back() == '0' || t.back() == '1' || t.back() == '2';
        for (std::size_t index = 0; capitalsThenSmallDigit && index + 1 < t.size(); ++index) {
            capitalsThenSmallDigit = isUpper(t[index]);
        }
        if (capitalsThenSmallDigit) return std::nullopt;
    }

    const std::size_t slash = t.find('/');
    // The slash must have something before it and exactly one letter after it: in "100/h" it is at
    // 3 and the size is 5. If the part before it is not all digits, the text goes on to the
    // segment route.
    if (slash != std::string_view::npos && slash > 0 && slash + 2 == t.size() && isLetter(t.back())) {
        const std::string_view digits = t.substr(0, slash);
        bool numeric = true;
        for (char c : digits) numeric = numeric && isDigit(c);
        if (numeric) {
            const auto value = readNumber(digits);
            if (!value) return std::nullopt;
            const char unit = isUpper(t.back()) ? t.back() : static_cast<char>(t.back() - 'a' + 'A');
            return numberToWords(*value) + " per " + unit;
        }
    }

    std::string output;
    std::size_t start = 0;
    for (std::size_t index = 0; index < t.size(); ++index) {
        if (t[index] != '-' && t[index] != '/') continue;
        if (!renderSegment(t.substr(start, index - start), output)) return std::nullopt;
        output += t[index];
        start = index + 1;
    }
    // The last segment has no dash or slash after it to trigger the loop. It is empty when the
    // text ends in one.
    if (!renderSegment(t.substr(start), output)) return std::nullopt;
    if (output == t) return std::nullopt;
    return output;
}

} // namespace textnorm::tn::en::serial
