#include "tn/en/Electronic.h"

#include "lib/TextUtilities.h"

#include <array>
#include <string_view>
#include <unordered_set>
#include <vector>

namespace textnorm::tn::en::electronic {

namespace {

using WordSet = std::unordered_set<std::string_view>;

// Built on first use; function-local statics are initialised once even when
// several threads normalize at the same time.
const WordSet& protocolUpper() {
    static const WordSet words = {"http", "https", "www", "ftp"};
    return words;
}

const WordSet& genericTopLevel() {
    static const WordSet words = {"com", "org", "net", "edu", "gov", "mil", "int", "info", "biz", "io"};
    return words;
}

// Several entries are also plain words ("in", "it", "no"), so `caseWord` puts them in capitals
// only within an address or at the end of a host.
const WordSet& countryTopLevel() {
    static const WordSet words = {"de", "fr", "it", "sm", "uk", "us", "ca", "au", "jp", "cn", "ru", "es",
                                  "nl", "se", "no", "fi", "dk", "pl", "br", "in", "mx", "kr", "ch", "at",
                                  "be", "pt", "gr", "ie", "cz", "hu", "ro", "tr", "za", "nz", "sg", "hk"};
    return words;
}

// Each entry is also in `knownWords`, so that it can be cut out of a joined label and then put in
// capitals. Keep the two tables in step.
const WordSet& brands() {
    static const WordSet words = {"vuvudo", "zeze", "zav", "rtx", "reredid"};
    return words;
}

// The pieces `splitKnownWords` may cut a label into. An entry needs at least two letters, because
// the search goes no shorter.
const WordSet& knownWords() {
    static const WordSet words = {"drive", "sim", "early",      "access",   "program", "rtx", "developer", "reredid",
                                  "zeze",  "cv",  "enterprise", "services", "vuvudo",  "zav", "pro",       "help"};
    return words;
}

const WordSet& extensionsUpper() {
    static const WordSet words = {"html", "htm", "xml", "css", "json", "php", "asp", "sql"};
    return words;
}

bool isDigit(char c) {
    return c >= '0' && c <= '9';
}

bool isLetter(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

bool isAlphanumeric(char c) {
    return isDigit(c) || isLetter(c);
}

bool isAsciiWhitespace(char c) {
    return c == ' ' || (c >= '\t' && c <= '\r');
}

char lowerAscii(char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

std::string lowerAscii(std::string_view text) {
    std::string out(text);
    for (char& c : out) c = lowerAscii(c);
    return out;
}

std::string upperAscii(std::string_view text) {
    std::string out(text);
    for (char& c : out) {
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    }
    return out;
}

// Only the text is folded to lower case, so a prefix with a capital letter would never match.
bool startsWithIgnoringCase(std::string_view text, std::string_view lowerPrefix) {
    if (text.size() < lowerPrefix.size()) return false;
    for (std::size_t index = 0; index < lowerPrefix.size(); ++index) {
        if (lowerAscii(text[index]) != lowerPrefix[index]) return false;
    }
    return true;
}

// Empty parts are kept: "a..b" gives "a", "" and "b", and an empty text gives one empty part.
// Callers use this to reject doubled or trailing separators. The views point into `text`.
std::vector<std::string_view> splitAt(std::string_view text, char separator) {
    std::vector<std::string_view> parts;
    std::size_t start = 0;
    while (true) {
        const std::size_t found = text.find(separator, start);
        if (found == std::string_view::npos) {
            parts.push_back(text.substr(start));
            return parts;
        }
        parts.push_back(text.substr(start, found - start));
        start = found + 1;
    }
}

std::optional<std::string_view> symbolWord(char c) {
    switch (c) {
    case '&':
        return "ampersand";
    case '+':
        return "plus";
    case '-':
        return "dash";
    case '_':
        return "underscore";
    case '~':
        return "tilde";
    default:
        return std::nullopt;
    }
}

// Greedy longest-prefix split into known words; nothing unless the word is
// used up and gives at least two pieces.
std::optional<std::vector<std::string_view>> splitKnownWords(std::string_view word) {
    std::vector<std::string_view> pieces;
    std::size_t start = 0;
    while (start < word.size()) {
        std::size_t taken = 0;
        // Longest first, so "program" is taken whole and not as "pro" with "gram" left over. There
        // is no going back to a shorter piece once one is taken. Fewer than two letters left means
        // no pass through the loop, and so no split.
        for (std::size_t length = word.size() - start; length >= 2; --length) {
            if (knownWords().contains(word.substr(start, length))) {
                taken = length;
                break;
            }
        }
        if (taken == 0) return std::nullopt;
        pieces.push_back(word.substr(start, taken));
        start += taken;
    }
    if (pieces.size() < 2) return std::nullopt;
    return pieces;
}

bool allDigits(std::string_view text) {
    for (char c : text) {
        if (!isDigit(c)) return false;
    }
    return true;
}

bool allLetters(std::string_view text) {
    for (char c : text) {
        if (!isLetter(c)) return false;
    }
    return true;
}

// Succeeds only when each part is made of ASCII letters, so "cat / dog" gives "cat slash dog"
// while "1/2" gives nothing.
std::optional<std::string> parseSlashJoined(std::string_view text) {
    std::vector<std::string_view> parts = splitAt(text, '/');
    if (parts.size() < 2) return std::nullopt;
    std::string out;
    for (std::string_view part : parts) {
        part = trimmed(part);
        // `allLetters` is true for an empty text, so the empty part of "cat/" needs its own test.
        if (part.empty() || !allLetters(part)) return std::nullopt;
        if (!out.empty()) out += " slash ";
        out += parseSlashWords(part);
    }
    return out;
}

std::optional<std::string> parseDotted(std::string_view text) {
    const std::vector<std::string_view> parts = splitAt(text, '.');
    if (parts.size() != 4) return std::nullopt;
    std::string out;
    for (std::string_view part : parts) {
        if (part.empty() || part.size() > 3 || !allDigits(part)) return std::nullopt;
        if (!out.empty()) out += " dot ";
        out += parseIpv4(part);
    }
    return out;
}

// The name is matched in lower case without its colon; the spoken form is put out as it stands.
struct Scheme {
    std::string_view name;
    std::string_view spoken;
};

constexpr std::array<Scheme, 4> schemes = {{
    {"https", "HTTPS"},
    {"http", "HTTP"},
    {"ftp", "FTP"},
    {"file", "file"},
}};

} // namespace

// Gives an empty view for any other character, so callers test for a digit first. The words are
// literals, and the view stays valid.
std::string_view digitWord(char digit) {
    static constexpr std::array<std::string_view, 10> words = {"zero", "one", "two",   "three", "four",
                                                               "five", "six", "seven", "eight", "nine"};
    return isDigit(digit) ? words[static_cast<std::size_t>(digit - '0')] : std::string_view();
}

// The order of the tests decides the reading. Within an address, a label that is not the last is
// first tried as joined words: "zezehelp" becomes "ZEZE help". A single known word is not a split
// and falls through to the tests below.
std::string caseWord(std::string_view word, bool address, bool last) {
    const std::string lower = lowerAscii(word);
    if (address && !last) {
        if (auto pieces = splitKnownWords(lower)) {
            std::string out;
            for (std::string_view piece : *pieces) {
                if (!out.empty()) out += ' ';
                out += brands().contains(piece) ? upperAscii(piece) : std::string(piece);
            }
            return out;
        }
    }
    if (lower == "jpg") return "jpeg";
    if (protocolUpper().contains(lower)) return upperAscii(lower);
    if (address && brands().contains(lower)) return upperAscii(lower);
    // Outside an address the position decides: "in.example.com" keeps "in", while "example.in"
    // ends in "IN".
    if (countryTopLevel().contains(lower)) return address || last ? upperAscii(lower) : lower;
    if (last) {
        if (genericTopLevel().contains(lower)) return lower;
        // A top-level domain no table names is spelled out in an address.
        if (address) return upperAscii(lower);
    }
    return lower;
}

// A label of letters only is judged as a whole, with its real position. In a mixed label each run
// of letters is judged alone and never as the top level: "bob42" gives "bob four two" and "a_b"
// gives "a underscore b".
std::string renderLabel(std::string_view label, bool address, bool last) {
    if (label.empty()) return {};
    if (allLetters(label)) return caseWord(label, address, last);
    std::string out;
    const auto add = [&out](std::string_view item) {
        if (!out.empty()) out += ' ';
        out.append(item);
    };
    std::size_t index = 0;
    while (index < label.size()) {
        const char c = label[index];
        if (isLetter(c)) {
            std::size_t end = index;
            while (end < label.size() && isLetter(label[end])) ++end;
            add(caseWord(label.substr(index, end - index), address, false));
            index = end;
            continue;
        }
        if (isDigit(c)) {
            add(digitWord(c));
        } else if (auto word = symbolWord(c)) {
            add(*word);
        }
        ++index;
    }
    return out;
}

std::string parseIpv4(std::string_view part) {
    std::string out;
    for (char c : part) {
        if (!isDigit(c)) continue;
        if (!out.empty()) out += ' ';
        out.append(digitWord(c));
    }
    return out;
}

std::string parseSlashWords(std::string_view part) {
    return lowerAscii(part);
}

// Collects separators and rendered labels as items and joins them with spaces, so the two slashes
// of "://" come out as "colon slash slash". No label counts as the top level here, even when it
// ends a host.
std::string renderRemainder(std::string_view text, bool address) {
    std::vector<std::string> items;
    std::string label;
    const auto close = [&] {
        if (!label.empty()) items.push_back(renderLabel(label, address, false));
        label.clear();
    };
    for (char c : text) {
        if (c == '.' || c == '/' || c == ':') {
            close();
            items.emplace_back(c == '.' ? "dot" : c == '/' ? "slash" : "colon");
        } else {
            label += c;
        }
    }
    close();
    // The extension can be judged only once all items are known, as it must be the last one and
    // follow a "dot": "index.html" gives "index dot HTML", but "html/index" stays in lower case.
    if (items.size() >= 2 && items[items.size() - 2] == "dot" && extensionsUpper().contains(lowerAscii(items.back()))) {
        items.back() = upperAscii(items.back());
    }
    std::string out;
    for (const std::string& item : items) {
        if (!out.empty()) out += ' ';
        out += item;
    }
    return out;
}

std::string renderDomainPath(std::string_view text, bool address) {
    const std::size_t slash = text.find('/');
    // Without a slash the position is `npos`, and `substr` then takes the whole text as the host.
    const std::string_view host = text.substr(0, slash);
    const std::vector<std::string_view> labels = splitAt(host, '.');
    std::string out;
    for (std::size_t index = 0; index < labels.size(); ++index) {
        if (index > 0) out += " dot ";
        out += renderLabel(labels[index], address, index + 1 == labels.size());
    }
    if (slash != std::string_view::npos) {
        out += " slash ";
        out += renderRemainder(text.substr(slash + 1), address);
    }
    return out;
}

// Tells domains from numbers and abbreviations with points: "3.14" fails because its last label is
// not letters.
bool isBareDomain(std::string_view text) {
    const std::string_view host = text.substr(0, text.find('/'));
    const std::vector<std::string_view> labels = splitAt(host, '.');
    if (labels.size() < 2) return false;
    for (std::string_view label : labels) {
        if (label.empty()) return false;
    }
    const std::string_view top = labels.back();
    if (top.size() < 2 || top.size() > 4 || !allLetters(top)) return false;
    // The top level is left out of this search, so "5.kg" is not a domain: its only letters are in
    // the last label.
    for (std::size_t index = 0; index + 1 < labels.size(); ++index) {
        for (char c : labels[index]) {
            if (isLetter(c)) return true;
        }
    }
    return false;
}

std::optional<std::string> parseEmail(std::string_view text) {
    const std::size_t at = text.find('@');
    if (at == std::string_view::npos || at == 0 || at + 1 == text.size()) return std::nullopt;
    if (text.find('@', at + 1) != std::string_view::npos) return std::nullopt;
    std::string out;
    // No label before the "@" is a top level, so `last` is false even for the final one.
    // "john.smith" gives "john dot smith".
    for (std::string_view piece : splitAt(text.substr(0, at), '.')) {
        if (!out.empty()) out += " dot ";
        out += renderLabel(piece, true, false);
    }
    out += " at ";
    out += renderDomainPath(text.substr(at + 1), true);
    return out;
}

std::optional<std::string> parse(std::string_view text) {
    const std::string_view t = trimmed(text);
    if (t.empty()) return std::nullopt;
    if (!isAlphanumeric(t.front())) return std::nullopt;
    // A closing "/" is allowed because a path may end in one; other punctuation at either end
    // rejects the text.
    if (!isAlphanumeric(t.back()) && t.back() != '/') return std::nullopt;

    const bool hasDot = t.find('.') != std::string_view::npos;
    const bool hasAt = t.find('@') != std::string_view::npos;
    // This runs before the white space test, since slash-joined words may have spaces round the
    // slash. A failure is not final, and the text goes on to the forms below. "and/or" is kept out
    // and matches none of them.
    if (t.find('/') != std::string_view::npos && !hasDot && !hasAt && lowerAscii(t) != "and/or") {
        if (auto result = parseSlashJoined(t)) return result;
    }
    for (char c : t) {
        if (isAsciiWhitespace(c)) return std::nullopt;
    }
    // The text is trimmed and its ends are ASCII, so any other white space
    // is a Unicode space inside it.
    if (splitWhitespace(t).size() != 1) return std::nullopt;
    if (auto dotted = parseDotted(t)) return dotted;
    // Text with an "@" ends here, as an e-mail address or as nothing; the schemes and domains
    // below never see it.
    if (hasAt) return parseEmail(t);
    for (const Scheme& scheme : schemes) {
        if (startsWithIgnoringCase(t, scheme.name) && t.size() > scheme.name.size() && t[scheme.name.size()] == ':') {
            return std::string(scheme.spoken) + ' ' + renderRemainder(t.substr(scheme.name.size()), true);
        }
    }
    if (startsWithIgnoringCase(t, "www.")) return renderRemainder(t, true);
    if (isBareDomain(t)) return renderDomainPath(t, false);
    return std::nullopt;
}

} // namespace textnorm::tn::en::electronic
