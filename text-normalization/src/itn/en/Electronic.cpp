/*
 * Writes spoken e-mail and web addresses as typed ones. parse picks the form from a lower-cased
 * copy of the text, looking first for a user and a domain around " at ", then for a spoken web
 * beginning, and last for a bare " dot ". The pieces are cut from the typed text, so capitals
 * mostly survive. parseUserPart and parseDomainPartWithCase then go through their piece word by
 * word, turning symbol and digit words into characters and joining the rest without spaces.
 */
#include "itn/en/Electronic.h"

#include "lib/TextUtilities.h"

#include <algorithm>
#include <array>
#include <utility>
#include <vector>

namespace textnorm::itn::en::electronic {

namespace {

// A domain ends at the first of these words, and what follows stays ordinary text: "example dot
// com and more" gives "example.com and more".
constexpr std::array<std::string_view, 39> stopWords = {
    "or",   "an",   "is",   "in",   "on",   "at",   "to",   "of",   "by",    "as",    "it",    "be",    "do",
    "and",  "the",  "for",  "but",  "not",  "are",  "was",  "has",  "had",   "did",   "may",   "can",   "with",
    "from", "this", "that", "were", "been", "have", "does", "will", "would", "could", "might", "shall", "should"};

// Each key ends in a space and parse trims its text first, so a match leaves at least one word for
// the domain. No key begins with another, so their order is free.
constexpr std::array<std::pair<std::string_view, std::string_view>, 7> spokenBeginnings = {{
    {"h t t p s colon slash slash ", "https://"},
    {"h t t p colon slash slash ", "http://"},
    {"https colon slash slash ", "https://"},
    {"http colon slash slash ", "http://"},
    {"w w w dot ", "www."},
    {"w w w. ", "www."},
    {"w w w . ", "www."},
}};

bool beginsWebAddress(std::string_view lower) {
    return std::any_of(spokenBeginnings.begin(), spokenBeginnings.end(),
                       [&](const auto& beginning) { return lower.starts_with(beginning.first); });
}

// Unlike std::isalpha this does not depend on the locale, and it accepts negative char values, as
// bytes of non-ASCII text can be.
bool isAsciiLetter(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

bool isAsciiDigit(char c) {
    return c >= '0' && c <= '9';
}

char asciiLower(char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

// The test for empty is needed because std::all_of is true for an empty range.
bool isAllAsciiLetters(std::string_view word) {
    return !word.empty() && std::all_of(word.begin(), word.end(), isAsciiLetter);
}

std::optional<std::string_view> domainSymbol(std::string_view lowerWord) {
    if (lowerWord == "dot") return ".";
    if (lowerWord == "dash" || lowerWord == "hyphen") return "-";
    if (lowerWord == "slash") return "/";
    if (lowerWord == "colon") return ":";
    return std::nullopt;
}

// "zero" and "oh" to "nine"; the user part also reads a lone "o" as 0.
std::optional<char> digitOfWord(std::string_view lowerWord) {
    static constexpr std::array<std::string_view, 10> names = {"zero", "one", "two",   "three", "four",
                                                               "five", "six", "seven", "eight", "nine"};
    if (lowerWord == "oh") return '0';
    for (std::size_t digit = 0; digit < names.size(); ++digit) {
        if (names[digit] == lowerWord) return static_cast<char>('0' + digit);
    }
    return std::nullopt;
}

std::string parseUserPart(std::string_view text) {
    std::string user;
    bool afterDottedWord = false;
    const std::vector<std::string_view> words = splitWhitespace(text);
    for (std::size_t index = 0; index < words.size(); ++index) {
        const std::string_view word = words[index];
        const std::string lower = lowercased(word);
        if (lower == "dot") {
            // A leading "dot" has nothing before it to join, so it stays a word with a space after
            // it.
            if (index == 0) {
                user.append(word);
                user.push_back(' ');
            } else {
                user.push_back('.');
            }
        } else if (lower == "dash" || lower == "hyphen") {
            user.push_back('-');
        } else if (lower == "underscore") {
            user.push_back('_');
        } else {
            // "mr. smith" stays two words.
            if (afterDottedWord) user.push_back(' ');
            // Digit words are tested before the word is copied: "jane underscore two o" gives
            // "jane_20". Other words are joined directly, so "john smith" gives "johnsmith".
            if (const auto digit = lower == "o" ? std::optional<char>('0') : digitOfWord(lower)) {
                user.push_back(*digit);
            } else {
                user.append(word);
            }
        }
        // At least two characters are required, so a lone "." does not put a space before the next
        // word.
        afterDottedWord = scalarCount(word) >= 2 && word.find('.') != std::string_view::npos;
    }
    return user;
}

} // namespace

std::string parseDomainPartWithCase(std::string_view text) {
    const std::vector<std::string_view> words = splitWhitespace(text);
    std::string domain;
    std::size_t index = 0;
    while (index < words.size()) {
        const std::string_view word = words[index];
        const std::string lower = lowercased(word);
        if (std::find(stopWords.begin(), stopWords.end(), lower) != stopWords.end()) break;
        if (const auto symbol = domainSymbol(lower)) {
            domain.append(*symbol);
            ++index;
            continue;
        }
        // The size is in bytes, so a non-ASCII letter in UTF-8 does not enter here; it ends the
        // domain further down.
        if (word.size() == 1 && (isAsciiLetter(word.front()) || isAsciiDigit(word.front()))) {
            // "g mail" is "gmail", "E bay" is "ebay"; "I B M" stays "IBM".
            if (isAsciiLetter(word.front()) && index + 1 < words.size()) {
                const std::string_view next = words[index + 1];
                // The symbol test keeps "x dot com" from becoming "xdotcom": "dot" is not taken as
                // the rest of a word, and the result is "x.com".
                if (next.size() >= 2 && isAllAsciiLetters(next) && !domainSymbol(lowercased(next))) {
                    domain.push_back(asciiLower(word.front()));
                    domain.append(next);
                    index += 2;
                    continue;
                }
            }
            domain.append(word);
            ++index;
            continue;
        }
        // Must precede the test for letters, which would copy "five" as it stands. "studio five
        // four dot com" gives "studio54.com".
        if (const auto digit = digitOfWord(lower)) {
            domain.push_back(*digit);
            ++index;
            continue;
        }
        if (word.size() >= 2 && isAllAsciiLetters(word)) {
            domain.append(word);
            ++index;
            continue;
        }
        // A word with other characters in it, such as "it's", ends the domain just as a stop word
        // does.
        break;
    }
    // The words not consumed are put back as typed, with a space before them only if a domain was
    // written.
    if (index < words.size()) {
        if (!domain.empty()) domain.push_back(' ');
        domain += joinWords(words, index, words.size());
    }
    return domain;
}

std::optional<std::string> parse(std::string_view text) {
    const std::string_view typed = trimmed(text);
    const std::string lower = lowercased(typed);
    const std::string_view l = lower;

    // The cuts are found in the lower-cased copy and carried over to the
    // typed text without splitting a character. What follows " at " and
    // begins as a web address is one ("our website at w w w dot example dot
    // com"), never the domain of an e-mail whose user is the word before.
    if (const auto at = l.find(" at "); at != std::string_view::npos) {
        if (l.substr(at + 4).find(" dot ") != std::string_view::npos && !beginsWebAddress(l.substr(at + 4))) {
            const std::string_view user = typedSlice(typed, l, 0, at);
            const std::string_view domain = typedSlice(typed, l, at + 4, l.size());
            return parseUserPart(user) + "@" + parseDomainPartWithCase(domain);
        }
    }
    for (const auto& [spoken, written] : spokenBeginnings) {
        if (!l.starts_with(spoken)) continue;
        return std::string(written) + parseDomainPartWithCase(typedSlice(typed, l, spoken.size(), l.size()));
    }
    if (l.find(" dot ") != std::string_view::npos) {
        std::string domain = parseDomainPartWithCase(typed);
        // Without a full stop in the result nothing was recognised. "our website at w w w dot
        // example dot com" stops at "at", the later "dot" words stay words, and the text is
        // refused.
        if (domain.find('.') != std::string::npos) return domain;
    }
    return std::nullopt;
}

} // namespace textnorm::itn::en::electronic
