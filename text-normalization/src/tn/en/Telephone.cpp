/*
 * Turns phone-like text into groups of spoken digits with commas between them. parse tries the
 * form with letter groups first when there is a dash, since its later character check refuses
 * letters. A text that is not of that form goes on to the plain route, which counts digits, cuts
 * the text with splitPhoneGroups and speaks each group with spellDigitGroup.
 */
#include "tn/en/Telephone.h"

#include "lib/TextUtilities.h"
#include "tn/en/NumberWords.h"

#include <array>
#include <charconv>
#include <cstdint>

namespace textnorm::tn::en::telephone {

namespace {

constexpr std::array<std::string_view, 10> digitWords = {"zero", "one", "two",   "three", "four",
                                                         "five", "six", "seven", "eight", "nine"};

bool isDigit(char c) {
    return c >= '0' && c <= '9';
}

bool isLetter(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

bool isSeparator(char c) {
    return c == ' ' || c == '(' || c == ')' || c == '-' || c == '.';
}

// Two dashes side by side, or one at either end, give empty parts, which parseLetterGroups
// refuses. The parts are views into the text, so they must not outlive it.
std::vector<std::string_view> splitAtDash(std::string_view text) {
    std::vector<std::string_view> parts;
    std::size_t start = 0;
    while (true) {
        const std::size_t dash = text.find('-', start);
        if (dash == std::string_view::npos) {
            parts.push_back(text.substr(start));
            return parts;
        }
        parts.push_back(text.substr(start, dash - start));
        start = dash + 1;
    }
}

// Toll-free style numbers: digit parts spoken as numbers, capital letter
// parts kept so that the synthesizer spells or reads them as written.
std::optional<std::string> parseLetterGroups(std::string_view text) {
    const std::vector<std::string_view> parts = splitAtDash(text);
    // Three parts need two dashes, so "ABC-123" is not taken as a number with letter groups.
    if (parts.size() < 3) return std::nullopt;
    for (char c : text) {
        if (c >= 'a' && c <= 'z') return std::nullopt;
    }
    bool anyDigits = false;
    bool anyLetters = false;
    for (std::string_view part : parts) {
        if (part.empty()) return std::nullopt;
        bool allDigits = true;
        bool allLetters = true;
        for (char c : part) {
            allDigits = allDigits && isDigit(c);
            allLetters = allLetters && isLetter(c);
        }
        // A part has to be of one kind throughout; "4X" refuses the whole text.
        if (!allDigits && !allLetters) return std::nullopt;
        anyDigits = anyDigits || allDigits;
        anyLetters = anyLetters || allLetters;
    }
    // Digits alone, as in "555-123-4567", are left to parse, which speaks them one by one instead
    // of as whole numbers.
    if (!anyDigits || !anyLetters) return std::nullopt;

    std::string out;
    for (std::size_t index = 0; index < parts.size(); ++index) {
        const std::string_view part = parts[index];
        // The first character settles the kind, because the loop above let through only non-empty
        // parts of a single kind.
        const bool digits = isDigit(part.front());
        if (digits) {
            std::int64_t value = 0;
            const auto [end, error] = std::from_chars(part.data(), part.data() + part.size(), value);
            // Digits are all the part holds, so this fails only when the number does not fit 64
            // bits.
            if (error != std::errc() || end != part.data() + part.size()) return std::nullopt;
            out += numberToWords(value);
        } else {
            out.append(part);
        }
        // A comma follows a number and a plain space follows letters: "1-FLY-800" is "one, FLY
        // eight hundred".
        if (index + 1 < parts.size()) out += digits ? ", " : " ";
    }
    return out;
}

} // namespace

std::vector<std::string> splitPhoneGroups(std::string_view text) {
    std::vector<std::string> groups;
    std::string current;
    for (char c : text) {
        if (isDigit(c)) {
            current += c;
        } else if (isSeparator(c) && !current.empty()) {
            // Only a non-empty group is closed, so the ") " in "(555) 123" ends one group and adds
            // no empty one.
            groups.push_back(std::move(current));
            // A moved-from string has no promised content, so it is emptied before the next group
            // is collected.
            current.clear();
        }
    }
    if (!current.empty()) groups.push_back(std::move(current));
    return groups;
}

std::string spellDigitGroup(std::string_view group) {
    std::string out;
    for (char c : group) {
        if (!isDigit(c)) continue;
        if (!out.empty()) out += ' ';
        out.append(digitWords[static_cast<std::size_t>(c - '0')]);
    }
    return out;
}

std::optional<std::string> parse(std::string_view text) {
    std::string_view number = trimmed(text);
    if (number.empty()) return std::nullopt;
    if (number.find('-') != std::string_view::npos) {
        // No result here is not final: the same text may still be a plain number with dashes.
        if (auto result = parseLetterGroups(number)) return result;
    }

    std::size_t digitCount = 0;
    bool anySeparator = false;
    for (char c : number) {
        if (isDigit(c)) {
            ++digitCount;
        } else if (isSeparator(c)) {
            anySeparator = true;
        } else if (c != '+') {
            // Letters and other signs end the attempt at once, so what follows sees digits,
            // separators and "+" only.
            return std::nullopt;
        }
    }
    // A bare run of digits is more likely an amount or an identifier.
    if (digitCount < 7 || !anySeparator) return std::nullopt;

    std::string prefix;
    if (number.front() == '+') {
        // Trimmed again so that a space after the sign does no harm. The sign was not counted as a
        // digit or a separator, so the checks above still hold.
        number = trimmed(number.substr(1));
        prefix = "plus ";
    }
    const std::vector<std::string> groups = splitPhoneGroups(number);
    if (groups.empty()) return std::nullopt;
    std::string out = prefix;
    // "+1 (555) 123-4567" has 11 digits and gives the groups "1", "555", "123" and "4567", with a
    // comma before each but the first.
    for (std::size_t index = 0; index < groups.size(); ++index) {
        if (index > 0) out += ", ";
        out += spellDigitGroup(groups[index]);
    }
    return out;
}

} // namespace textnorm::tn::en::telephone
