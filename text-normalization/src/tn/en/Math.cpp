/*
 * Reads an equation token by token into words. `parse` demands an "=", puts spaces round each
 * operator and splits at white space; `tokenWords` then turns each token into an operator word, a
 * number or a variable. One token that is none of these rejects the whole text, so "2x=4" gives
 * nothing.
 */
#include "tn/en/Math.h"

#include "lib/TextUtilities.h"
#include "tn/en/NumberWords.h"

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <vector>

namespace textnorm::tn::en::math {

namespace {

// Each symbol here must also be in the list `parse` puts spaces round; otherwise "2+2" would stay
// one token and be rejected.
std::optional<std::string_view> operatorWord(std::string_view token) {
    if (token == "+") return "plus";
    if (token == "-") return "minus";
    if (token == "*") return "times";
    if (token == "/") return "divided by";
    if (token == "=") return "equals";
    return std::nullopt;
}

bool isDigit(char c) {
    return c >= '0' && c <= '9';
}

bool isLetter(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

std::optional<std::string> tokenWords(std::string_view token) {
    if (const auto word = operatorWord(token)) return std::string(*word);
    // An empty token would pass this test, but `from_chars` then reports an error. A number past
    // the signed 64-bit range fails in the same way.
    if (std::all_of(token.begin(), token.end(), isDigit)) {
        std::int64_t value = 0;
        const auto [end, error] = std::from_chars(token.data(), token.data() + token.size(), value);
        if (error != std::errc{} || end != token.data() + token.size()) return std::nullopt;
        return numberToWords(value);
    }
    // Letters alone are variables and are said as written.
    if (std::all_of(token.begin(), token.end(), isLetter)) return std::string(token);
    return std::nullopt;
}

} // namespace

std::optional<std::string> parse(std::string_view text) {
    const std::string_view whole = trimmed(text);
    if (whole.find('=') == std::string_view::npos) return std::nullopt;
    std::string spaced;
    for (char c : whole) {
        // A "-" is always an operator and never a sign: "x=-5" gives "x equals minus five".
        if (c == '=' || c == '+' || c == '-' || c == '*' || c == '/') {
            spaced += ' ';
            spaced += c;
            spaced += ' ';
        } else {
            spaced += c;
        }
    }
    std::string spoken;
    for (std::string_view token : splitWhitespace(spaced)) {
        const auto words = tokenWords(token);
        if (!words) return std::nullopt;
        if (!spoken.empty()) spoken += ' ';
        spoken += *words;
    }
    return spoken;
}

} // namespace textnorm::tn::en::math
