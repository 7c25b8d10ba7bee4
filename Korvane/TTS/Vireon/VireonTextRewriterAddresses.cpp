/*
 * Turns digit groups joined by dashes or underscores, e-mail addresses and web addresses into
 * words to be spoken. dashedDigits, emails and urls each take one word and give back either its
 * whole spoken form or nullopt, so a caller can go on to another rule. The two address readers cut
 * the host into labels with readLabels, which moves a shared position forward, and then test what
 * is left behind that position with suffix. Words are gathered in a vector and joined by single
 * spaces at the end, with the trailing characters put back directly behind the last word. Views
 * taken from the input are used only while the call runs; the results are owned strings.
 */
#include "Korvane/TTS/Vireon/VireonTextRewriter.h"

#include "Korvane/TTS/Vireon/VireonScalar.h"
#include "Korvane/TTS/Vireon/VireonTopLevelDomains.h"
#include "platform/unicode/UnicodeText.h"

#include <algorithm>

namespace korvane::VireonTextRewriter {

using platform::unicode::fromScalars;
using VireonScalar::isAsciiDigit;
using VireonScalar::isAsciiLetter;

namespace {

// The same two scalars decide where dashedDigits cuts and which scalars it allows besides digits,
// so both tests stay in step through this function.
bool isDashedSeparator(char32_t scalar) {
    return scalar == U'-' || scalar == U'_';
}

// A day (1 to 31) and a month (1 to 12) in either order.
bool isDayMonth(std::u32string_view first, std::u32string_view second) {
    // The length limit also keeps the sums below 100, so the int arithmetic cannot overflow. The
    // scalars must already be ASCII digits, which dashedDigits has checked before its parts get
    // here.
    if (first.size() > 2 || second.size() > 2) return false;
    int a = 0;
    int b = 0;
    for (char32_t digit : first) a = a * 10 + static_cast<int>(digit - U'0');
    for (char32_t digit : second) b = b * 10 + static_cast<int>(digit - U'0');
    // An empty part counts as 0 and fails, as does "00". The second number gets its lower bound in
    // the next line.
    if (a < 1) return false;
    // "25" and "12" pass as day then month, "12" and "25" as month then day, while "13" and "13"
    // pass neither way.
    return (a <= 31 && b >= 1 && b <= 12) || (a <= 12 && b >= 1 && b <= 31);
}

// Strictly ASCII, for the hosts of e-mail addresses; urls uses the wider isLabelScalar.
bool isDomainScalar(char32_t scalar) {
    return isAsciiLetter(scalar) || isAsciiDigit(scalar) || scalar == U'-';
}

// Internationalised host names may hold letters and digits of any script.
bool isLabelScalar(char32_t scalar) {
    // ASCII goes through isDomainScalar so that the hyphen is accepted, and only higher scalars
    // are put to the Unicode test.
    if (scalar <= 0x7F) return isDomainScalar(scalar);
    return VireonScalar::isAlphanumeric(scalar);
}

// Dot-separated labels from `position` on: a '.' counts only when a label
// scalar follows it. Moves `position` past the last label.
template <typename IsLabelScalar>
std::vector<std::u32string_view> readLabels(std::u32string_view text, std::size_t& position, IsLabelScalar isLabel) {
    // The labels are views into the text passed in, so that text has to outlive them.
    std::vector<std::u32string_view> labels;
    const auto readRun = [&](std::size_t start) {
        std::size_t end = start;
        while (end < text.size() && isLabel(text[end])) ++end;
        return end;
    };
    std::size_t end = readRun(position);
    // With no label at the start the list is empty and position stays where it was, which callers
    // see as an empty or too short list.
    if (end == position) return labels;
    labels.push_back(text.substr(position, end - position));
    position = end;
    // In "site.com." the last dot has nothing behind it, so position stops on it and the dot
    // remains for the caller's check of the rest. The bound position + 1 keeps the look-ahead
    // inside the text. In "a..b" reading ends after "a".
    while (position + 1 < text.size() && text[position] == U'.' && isLabel(text[position + 1])) {
        end = readRun(position + 1);
        labels.push_back(text.substr(position + 1, end - position - 1));
        position = end;
    }
    return labels;
}

// Spaces depend on the text gathered so far, so empty words at the front would add no space.
std::string joinWords(const std::vector<std::string>& words) {
    std::string text;
    for (const std::string& word : words) {
        if (!text.empty()) text.push_back(' ');
        text.append(word);
    }
    return text;
}

// A domain label cut at its hyphens: "my-site" is "my dash site".
void speakDomainLabel(std::u32string_view label, std::vector<std::string>& words) {
    std::size_t start = 0;
    // The index runs one past the end so that the last run is flushed by the same code as the runs
    // before a hyphen. Empty runs add no word: "a--b" gives "a dash dash b".
    for (std::size_t index = 0; index <= label.size(); ++index) {
        if (index < label.size() && label[index] != U'-') continue;
        if (index > start) words.push_back(fromScalars(label.substr(start, index - start)));
        if (index < label.size()) words.emplace_back("dash");
        start = index + 1;
    }
}

// True only with at least one capital and one small letter, so "COM" and "com" are both false and
// "Com" is true.
bool hasMixedCase(std::u32string_view label) {
    return std::any_of(label.begin(), label.end(), platform::unicode::isUppercase) &&
           std::any_of(label.begin(), label.end(), platform::unicode::isLowercase);
}

} // namespace

// Reads codes and phone-like groups: "555-123-4567" becomes "555 123 4 5 6 7". Dashes are silent,
// underscores are spoken, and the suffix cut off first is put back unchanged.
std::optional<std::string> dashedDigits(std::u32string_view word) {
    const auto [body, wordSuffix] = splitSuffix(word);
    const bool wellFormed = std::all_of(body.begin(), body.end(), [](char32_t scalar) {
        return isAsciiDigit(scalar) || isDashedSeparator(scalar);
    });
    // Fewer than two separators means fewer than three groups, so "10-20" is left to other rules.
    // This also turns away an empty body, for which the all_of test holds.
    if (!wellFormed || std::count_if(body.begin(), body.end(), isDashedSeparator) < 2) return std::nullopt;

    // The two vectors grow together: underscoreAfter[i] tells whether the separator behind
    // parts[i] was an underscore.
    std::vector<std::u32string_view> parts;
    std::vector<bool> underscoreAfter;
    std::size_t start = 0;
    for (std::size_t index = 0; index < body.size(); ++index) {
        if (!isDashedSeparator(body[index])) continue;
        // A separator at the start of a group means a leading or doubled separator, so the word is
        // declined and no empty part is stored.
        if (index == start) return std::nullopt;
        parts.push_back(body.substr(start, index - start));
        underscoreAfter.push_back(body[index] == U'_');
        start = index + 1;
    }
    // Same rule for a separator at the very end. The last group has no separator behind it and
    // gets false, which keeps both vectors the same length.
    if (start == body.size()) return std::nullopt;
    parts.push_back(body.substr(start));
    underscoreAfter.push_back(false);

    const bool hasUnderscore = std::find(underscoreAfter.begin(), underscoreAfter.end(), true) != underscoreAfter.end();
    // A dashed date such as "2024-05-17" is declined here, but "2024_05_17" is not, since one
    // underscore is enough to skip the date test.
    if (!hasUnderscore && looksLikeDate(parts)) return std::nullopt;

    std::vector<std::string> words;
    for (std::size_t index = 0; index < parts.size(); ++index) {
        const std::u32string_view part = parts[index];
        // Groups of one to three digits stay together as one number, and longer ones are read
        // digit by digit: "123" stays "123", "4567" becomes "4 5 6 7".
        if (part.size() < 4) {
            words.push_back(fromScalars(part));
        } else {
            // The one-scalar view points at the loop variable, so it must be turned into a string
            // within the same pass.
            for (char32_t digit : part) words.push_back(fromScalars(std::u32string_view(&digit, 1)));
        }
        if (underscoreAfter[index]) words.emplace_back("underscore");
    }
    return joinWords(words) + fromScalars(wordSuffix);
}

// Takes exactly three parts, with a four-digit year in front or a year of two or four digits at
// the end. "2024-05-17" passes the first test, "05-17-24" the second. The numbers are tested for
// range only, so 31 passes with month 2.
bool looksLikeDate(std::span<const std::u32string_view> parts) {
    if (parts.size() != 3) return false;
    if (parts[0].size() == 4 && isDayMonth(parts[1], parts[2])) return true;
    return (parts[2].size() == 4 || parts[2].size() == 2) && isDayMonth(parts[0], parts[1]);
}

// Spells "www" and two-character ASCII labels letter by letter and gives all others back as
// written: "uk" becomes "U-K", "com" stays "com". The test for "www" knows only the two uniform
// spellings.
std::string spellShort(std::u32string_view label) {
    if (label == U"www" || label == U"WWW") return "W-W-W";
    if (label.size() == 2 && label[0] <= 0x7F && label[1] <= 0x7F) {
        std::string text;
        for (char32_t scalar : label) {
            if (!text.empty()) text.push_back('-');
            // Subtracting 0x20 turns an ASCII small letter into its capital, 'u' (0x75) into 'U'
            // (0x55). Digits and capitals pass unchanged, and the narrowing to char loses nothing
            // because both scalars are at most 0x7F.
            text.push_back(static_cast<char>(scalar >= U'a' && scalar <= U'z' ? scalar - 0x20 : scalar));
        }
        return text;
    }
    return fromScalars(label);
}

// Example: "jo.b+x@my-site.co.uk" becomes "jo dot b plus x at my dash site dot co dot U-K". The
// host needs two labels or more, but its last label is not looked up in the domain list as it is
// in urls.
std::optional<std::string> emails(std::u32string_view word) {
    const std::size_t at = word.find(U'@');
    // The first '@' splits the word and needs something before it. A second '@' cannot belong to a
    // label and so ends up in the rest.
    if (at == std::u32string_view::npos || at == 0) return std::nullopt;
    const std::u32string_view local = word.substr(0, at);
    const bool plainLocal = std::all_of(local.begin(), local.end(), [](char32_t scalar) {
        return isAsciiLetter(scalar) || isAsciiDigit(scalar) || scalar == U'-' || scalar == U'_' || scalar == U'.' ||
               scalar == U'+';
    });
    if (!plainLocal) return std::nullopt;

    std::size_t position = at + 1;
    const std::vector<std::u32string_view> labels = readLabels(word, position, isDomainScalar);
    const std::u32string_view rest = word.substr(position);
    // Whatever follows the last label has to be accepted by suffix, or the whole word is declined.
    // If '@' ends the word, position equals its length, substr gives an empty view and the label
    // count turns it away.
    if (!suffix(rest) || labels.size() < 2) return std::nullopt;

    std::vector<std::string> words;
    // The loop header has no increment: a run of letters and digits jumps to its end, and a symbol
    // moves on by one at the bottom.
    for (std::size_t index = 0; index < local.size();) {
        const char32_t scalar = local[index];
        if (isAsciiLetter(scalar) || isAsciiDigit(scalar)) {
            std::size_t end = index;
            while (end < local.size() && (isAsciiLetter(local[end]) || isAsciiDigit(local[end]))) ++end;
            words.push_back(fromScalars(local.substr(index, end - index)));
            index = end;
            continue;
        }
        switch (scalar) {
        case U'+':
            words.emplace_back("plus");
            break;
        case U'-':
            words.emplace_back("dash");
            break;
        case U'.':
            words.emplace_back("dot");
            break;
        // The check of the local part lets in only letters, digits and four symbols, so the
        // underscore alone arrives here. A symbol newly allowed there needs its own case, or it
        // would be read as an underscore.
        default:
            words.emplace_back("underscore");
            break;
        }
        ++index;
    }
    words.emplace_back("at");
    // Stops before the last label, which is added below through spellShort. Only that one is
    // spelled out when short, so "co" in "co.uk" stays a word.
    for (std::size_t index = 0; index + 1 < labels.size(); ++index) {
        if (index > 0) words.emplace_back("dot");
        speakDomainLabel(labels[index], words);
    }
    words.emplace_back("dot");
    return joinWords(words) + " " + spellShort(labels.back()) + fromScalars(rest);
}

// Cuts a host label or a path at hyphens, slashes and digits, and speaks each digit alone: "/ab12"
// gives "slash A-B 1 2". Text between the cuts goes through spellShort, so here any two-letter
// ASCII run is spelled, unlike in speakDomainLabel.
void speakAddressPart(std::u32string_view part, std::vector<std::string>& words) {
    std::size_t runStart = 0;
    for (std::size_t index = 0; index < part.size(); ++index) {
        const char32_t scalar = part[index];
        if (scalar != U'-' && scalar != U'/' && !isAsciiDigit(scalar)) continue;
        // The run before the cut has to be added before the word for the cut itself, or the order
        // would be reversed. Adjacent cuts leave an empty run, which is skipped.
        if (index > runStart) words.push_back(spellShort(part.substr(runStart, index - runStart)));
        if (scalar == U'-') {
            words.emplace_back("dash");
        } else if (scalar == U'/') {
            words.emplace_back("slash");
        } else {
            words.push_back(fromScalars(part.substr(index, 1)));
        }
        runStart = index + 1;
    }
    // Adds the run that no cut has closed.
    if (runStart < part.size()) words.push_back(spellShort(part.substr(runStart)));
}

std::optional<std::string> urls(std::u32string_view word) {
    std::vector<std::string> words;
    std::size_t position = 0;
    bool hasScheme = true;
    if (word.starts_with(U"https://")) {
        words.emplace_back("H-T-T-P-S");
        position = 8;
    } else if (word.starts_with(U"http://")) {
        words.emplace_back("H-T-T-P");
        position = 7;
    } else {
        hasScheme = false;
    }
    if (hasScheme) words.insert(words.end(), {"colon", "slash", "slash"});

    const std::vector<std::u32string_view> labels = readLabels(word, position, isLabelScalar);
    if (labels.empty()) return std::nullopt;
    // readLabels has moved position behind the host, so this is where a path may start.
    const std::size_t pathStart = position;
    // The path takes letters, digits, hyphens and slashes only. A dot or a question mark ends it
    // and falls into the rest, where suffix decides about the word.
    if (position < word.size() && word[position] == U'/') {
        while (position < word.size() && (isLabelScalar(word[position]) || word[position] == U'/')) ++position;
    }
    const std::u32string_view path = word.substr(pathStart, position - pathStart);
    const std::u32string_view rest = word.substr(position);
    if (!suffix(rest) || labels.size() < 2) return std::nullopt;
    // Without this test any dotted word would pass as an address; "file.txt" is declined because
    // its last label is not in the list.
    if (!VireonTopLevelDomains::contains(labels.back())) return std::nullopt;
    // A last label like "So" in "ended.So" more likely starts a sentence after a missing space.
    // Mixed case is therefore taken as an address only with a scheme or with "www", in any
    // capitals, as the first label.
    if (hasMixedCase(labels.back()) && !hasScheme) {
        std::u32string first(labels.front());
        for (char32_t& scalar : first) {
            if (scalar >= U'A' && scalar <= U'Z') scalar += 0x20;
        }
        if (first != U"www") return std::nullopt;
    }

    speakAddressPart(labels.front(), words);
    for (std::size_t index = 1; index < labels.size(); ++index) {
        words.emplace_back("dot");
        speakAddressPart(labels[index], words);
    }
    // A path that is not empty starts with '/', so it opens with the word "slash" and needs no
    // separator of its own.
    if (!path.empty()) speakAddressPart(path, words);
    return joinWords(words) + fromScalars(rest);
}

} // namespace korvane::VireonTextRewriter
