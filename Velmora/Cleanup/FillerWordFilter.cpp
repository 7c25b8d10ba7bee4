/*
 * Removes hesitation words from a dictated text and repairs the punctuation, capitals and spacing
 * around the gap. The cleaning loop picks the word list from the language, finds candidates with
 * one expression, discards those that are in capitals or overlap a protected phrase, then cuts out
 * the first remaining group and searches the changed text again. Positions are UTF-16 units of the
 * current UTF-8 text, so they hold for a single pass only. Whitespace is normalised once, after
 * the last removal. Apart from a constant word table, nothing is kept between calls.
 */
#include "Velmora/Cleanup/FillerWordFilter.h"

#include "platform/foundation/Locale.h"
#include "platform/foundation/UserDefaults.h"
#include "platform/unicode/UnicodeText.h"

#include <algorithm>

namespace velmora {

namespace {

namespace unicode = platform::unicode;
using platform::unicode::RegularExpression;
using platform::unicode::Utf16Range;

// Wider than the sentence-ending set: a comma, semicolon or colon takes no space before it, yet
// the word after it does not start a sentence.
bool isClauseClosing(char16_t c) {
    return c == u',' || c == u'.' || c == u';' || c == u':' || c == u'!' || c == u'?';
}

bool isSentenceEnding(char16_t c) {
    return c == u'.' || c == u'!' || c == u'?';
}

// Counts the carriage return as well, which the blank test below does not. It serves only the
// final trimming at both ends of the text.
bool isHorizontalWhitespaceUnit(char16_t c) {
    return c == u' ' || c == u'\t' || c == u'\r';
}

// The line feed is left out on purpose: the scans around a removed filler stop at it, so a removal
// never joins two lines.
bool isBlankUnit(char16_t c) {
    return c == u' ' || c == u'\t';
}

// Lower case in the sense of a cased letter that lower-casing keeps.
bool isLowercaseLetter(std::string_view character) {
    // The second test rules out digits and signs, which neither conversion changes.
    return unicode::lowercased(character) == character && unicode::uppercased(character) != character;
}

// Takes an exclusive end position, not a length. Both ends are clamped, so a range beyond the text
// or a reversed one gives a shorter or empty view instead of an exception from substr. The view is
// valid only as long as the text behind it.
std::u16string_view slice(std::u16string_view text, std::int64_t start, std::int64_t end) {
    start = std::clamp<std::int64_t>(start, 0, static_cast<std::int64_t>(text.size()));
    end = std::clamp<std::int64_t>(end, start, static_cast<std::int64_t>(text.size()));
    return text.substr(static_cast<std::size_t>(start), static_cast<std::size_t>(end - start));
}

// Whether two or more letters stand in the text and every one is a capital.
bool isWrittenInCapitals(std::string_view text) {
    // Non-letters are skipped, and a single capital is not enough: "UM" counts as written in
    // capitals, "Um" and "U" do not.
    int letters = 0;
    for (char32_t scalar : unicode::unicodeScalars(text)) {
        if (!unicode::isLetter(scalar)) continue;
        ++letters;
        if (!unicode::isUppercaseCharacter(unicode::fromScalars(std::u32string(1, scalar)))) return false;
    }
    return letters >= 2;
}

bool beginsWithUppercaseLetter(std::string_view text) {
    const std::string_view first = unicode::firstGraphemeCluster(text);
    if (first.empty()) return false;
    const std::u32string scalars = unicode::unicodeScalars(first);
    return unicode::isLetter(scalars.front()) && unicode::isUppercaseCharacter(first);
}

} // namespace

// Keys must have the form that languageCode returns: lower case, without region. The lists stay
// apart because a filler in one language can be a real word in another; "um" is an ordinary German
// word and would be lost if German texts used the English list.
const std::map<std::string, std::vector<std::string>, std::less<>>& FillerWordFilter::wordsByLanguage() {
    static const std::map<std::string, std::vector<std::string>, std::less<>> words = {
        {"de", {"\u00E4h", "\u00E4hm", "\u00F6hm"}},
        {"en", {"uh", "um", "uhm", "erm"}},
        {"fr", {"euh"}},
    };
    return words;
}

// A setting that was never stored counts as switched on.
bool FillerWordFilter::loadIsEnabled(const platform::foundation::UserDefaults& defaults) {
    return defaults.boolValue(isEnabledKey).value_or(true);
}

// Reduces an identifier to its first part in lower case: "de-DE" and "DE_at" both give "de".
// Leading separators are skipped. Blank input, separators alone and "auto" give no value, and the
// caller then returns the text unchanged.
std::optional<std::string> FillerWordFilter::languageCode(const std::optional<std::string>& identifier) {
    if (!identifier) return std::nullopt;
    const std::string_view trimmed = unicode::trimmingWhitespacesAndNewlines(*identifier);
    if (trimmed.empty()) return std::nullopt;
    const std::size_t start = trimmed.find_first_not_of("-_");
    if (start == std::string_view::npos) return std::nullopt;
    const std::size_t end = trimmed.find_first_of("-_", start);
    std::string code = unicode::lowercased(trimmed.substr(start, end == std::string_view::npos ? end : end - start));
    if (code.empty() || code == "auto") return std::nullopt;
    return code;
}

// Longer words come first in the alternation, so "uhm" is tried before "uh"; the stable sort keeps
// table order among equals. An empty list gives no expression, since an empty alternation would
// match at positions without any filler.
std::optional<RegularExpression> FillerWordFilter::fillerWordRegex(const std::vector<std::string>& words) {
    std::vector<std::string> ordered = words;
    std::stable_sort(ordered.begin(), ordered.end(), [](const std::string& lhs, const std::string& rhs) {
        return unicode::graphemeClusterCount(lhs) > unicode::graphemeClusterCount(rhs);
    });
    std::string alternatives;
    for (const std::string& word : ordered) {
        if (!alternatives.empty()) alternatives += "|";
        alternatives += RegularExpression::escapedPattern(word);
    }
    if (alternatives.empty()) return std::nullopt;
    // The inner classes keep a match from being part of a larger token, so "uh-huh" and "um's"
    // stay whole. The two period checks do the same for dotted names: "um.example" is left alone,
    // while "um." at the end of a sentence still matches.
    const std::string pattern = "(?<![\\p{L}\\p{M}\\p{N}_/@\\-'\u2019])(?<![\\p{L}\\p{M}\\p{N}]\\.)(?:" + alternatives +
                                ")(?![\\p{L}\\p{M}\\p{N}_/@\\-'\u2019])(?!\\.[\\p{L}\\p{M}\\p{N}])";
    return RegularExpression::make(pattern, {.caseInsensitive = true});
}

std::vector<RegularExpression>
FillerWordFilter::protectedPhraseExpressions(const std::vector<std::string>& vocabulary,
                                             const std::optional<CustomVocabulary::Pronunciations>& pronunciations,
                                             const std::map<std::string, std::string>& replacements) {
    // Three sources are protected: vocabulary entries, their spoken forms and the shortcuts of
    // replacements. For the last, only the shortcut matters, because it is what stands in the text
    // at this point.
    std::vector<std::string> phrases = vocabulary;
    if (pronunciations) {
        for (const auto& [entry, spoken] : *pronunciations) {
            std::size_t start = 0;
            // The test includes the position equal to the size, so a trailing separator leads to
            // one last empty piece, which is dropped, and substr never starts beyond the end. The
            // value "a; b" gives "a" and "b".
            while (start <= spoken.size()) {
                const std::size_t end = spoken.find_first_of(";,\n", start);
                const std::string_view piece = unicode::trimmingWhitespacesAndNewlines(
                    std::string_view(spoken).substr(start, end == std::string::npos ? std::string::npos : end - start));
                if (!piece.empty()) phrases.emplace_back(piece);
                if (end == std::string::npos) break;
                start = end + 1;
            }
        }
    }
    for (const auto& [shortcut, replacement] : replacements) phrases.push_back(shortcut);

    std::vector<RegularExpression> expressions;
    for (const std::string& phrase : phrases) {
        std::string joined;
        for (std::string_view piece : unicode::splitAtWhitespacesAndNewlines(phrase)) {
            // The words of a phrase may be separated by several spaces or tabs but not by a line
            // feed: "uh oh" also protects "uh   oh".
            if (!joined.empty()) joined += "[ \\t]+";
            joined += RegularExpression::escapedPattern(piece);
        }
        // A blank phrase would otherwise become an expression that matches empty stretches.
        if (joined.empty()) continue;
        // Letter case matters to the words only; the classes around them
        // hold every case already and are costly to close over case.
        const std::string pattern = "(?<![\\p{L}\\p{M}\\p{N}_/@])(?i:" + joined + ")(?![\\p{L}\\p{M}\\p{N}_/@])";
        if (auto expression = RegularExpression::make(pattern)) {
            expressions.push_back(std::move(*expression));
        }
    }
    return expressions;
}

// The result follows the order of the expressions, not of the text, and ranges may overlap. The
// caller only tests for intersection, so neither matters.
std::vector<Utf16Range> FillerWordFilter::protectedRanges(std::string_view text,
                                                          const std::vector<RegularExpression>& expressions) {
    std::vector<Utf16Range> ranges;
    for (const RegularExpression& expression : expressions) {
        for (const Utf16Range& match : expression.matches(text)) {
            if (match.location >= 0 && match.length > 0) ranges.push_back(match);
        }
    }
    return ranges;
}

// Joins the first filler with those that follow it, as long as only blanks and commas lie between:
// "um, uh, well" gives one span over "um, uh". A filler withheld from the list ends the group,
// because its letters then stand in between. Matches must be sorted by location.
FillerWordFilter::FillerSpan FillerWordFilter::groupedFirstSpan(std::string_view text,
                                                                const std::vector<Utf16Range>& matches,
                                                                const Utf16Range& first) {
    const std::u16string units = unicode::utf16(text);
    FillerSpan span;
    span.startsUppercase = beginsWithUppercaseLetter(unicode::utf8(slice(units, first.location, first.end())));
    std::int64_t end = first.end();
    for (const Utf16Range& candidate : matches) {
        // Also skips the first match itself, which is in the list too.
        if (candidate.location < end) continue;
        const std::u16string_view between = slice(units, end, candidate.location);
        if (!std::all_of(between.begin(), between.end(), [](char16_t c) { return isBlankUnit(c) || c == u','; })) break;
        end = candidate.end();
    }
    span.range = {first.location, end - first.location};
    return span;
}

// Expects the text before the gap. Trailing blanks are ignored, and an empty or blank prefix
// counts as a sentence start.
bool FillerWordFilter::isAtSentenceStart(std::string_view prefix) {
    const std::u16string units = unicode::utf16(prefix);
    std::size_t index = units.size();
    while (index > 0 && isBlankUnit(units[index - 1])) --index;
    if (index == 0) return true;
    return units[index - 1] == u'\n' || isSentenceEnding(units[index - 1]);
}

std::string FillerWordFilter::capitalizingLeadingWordIfPlainLowercase(std::string_view text,
                                                                      std::string_view languageCode) {
    const std::vector<std::string> characters = unicode::graphemeClusters(text);
    std::size_t wordLength = 0;
    while (wordLength < characters.size() && unicode::isLetter(unicode::unicodeScalars(characters[wordLength]).front())) {
        ++wordLength;
    }
    // Only a plain lower-case word is raised. A capital further on, as in "iPhone", marks a
    // deliberate spelling and leaves the text as it is.
    if (wordLength == 0 || !isLowercaseLetter(characters.front())) return std::string(text);
    for (std::size_t index = 1; index < wordLength; ++index) {
        if (unicode::isUppercaseCharacter(characters[index])) return std::string(text);
    }
    const platform::foundation::Locale locale{std::string(languageCode)};
    return locale.uppercased(characters.front()) + std::string(text.substr(characters.front().size()));
}

std::string FillerWordFilter::removeSpan(const FillerSpan& span, std::string_view text, std::string_view languageCode) {
    const std::u16string units = unicode::utf16(text);
    const std::int64_t length = static_cast<std::int64_t>(units.size());
    const std::int64_t start = std::clamp<std::int64_t>(span.range.location, 0, length);
    const std::int64_t end = std::clamp<std::int64_t>(span.range.end(), start, length);
    auto at = [&](std::int64_t index) { return units[static_cast<std::size_t>(index)]; };

    // Two possible cut points are tracked: keepStart leaves a comma before the filler in place,
    // dropStart removes it together with the blanks before it. At the start of the text both stay
    // 0, so leading blanks go too.
    std::int64_t keepStart = 0;
    std::int64_t dropStart = 0;
    bool commaBefore = false;
    std::int64_t left = start;
    while (left > 0 && isBlankUnit(at(left - 1))) --left;
    if (left > 0) {
        if (at(left - 1) != u',') {
            keepStart = dropStart = left;
        } else {
            commaBefore = true;
            keepStart = left;
            std::int64_t beforeComma = left - 1;
            while (beforeComma > 0 && isBlankUnit(at(beforeComma - 1))) --beforeComma;
            dropStart = beforeComma;
        }
    }

    std::int64_t next = end;
    while (next < length && isBlankUnit(at(next))) ++next;
    std::int64_t removalStart = keepStart;
    std::int64_t resume = next;
    if (next < length && at(next) == u',') {
        resume = next + 1;
        while (resume < length && isBlankUnit(at(resume))) ++resume;
        removalStart = commaBefore ? dropStart : keepStart;
    } else if (commaBefore) {
        // A comma only before the filler stays if a word follows on the line: "Well, um yes"
        // becomes "Well, yes". It goes where it would be left dangling, before the end, a line
        // feed or another sign, or at the start of a line: "It works, um." becomes "It works."
        const bool dropComma = next == length || at(next) == u'\n' || isClauseClosing(at(next)) || dropStart == 0 ||
                               at(dropStart - 1) == u'\n';
        removalStart = dropComma ? dropStart : keepStart;
    }

    std::string prefix = unicode::utf8(slice(units, 0, removalStart));
    std::u16string_view suffixUnits = slice(units, resume, length);
    std::string suffix;
    // Signs that belonged to the filler would now open the sentence, so they are skipped: "Um.
    // Yes" becomes "Yes". The capital passes on only if the filler had one: "Um, we left" becomes
    // "We left".
    if (isAtSentenceStart(prefix)) {
        std::size_t skip = 0;
        while (skip < suffixUnits.size() && (isBlankUnit(suffixUnits[skip]) || isClauseClosing(suffixUnits[skip]))) ++skip;
        suffix = unicode::utf8(suffixUnits.substr(skip));
        if (span.startsUppercase) suffix = capitalizingLeadingWordIfPlainLowercase(suffix, languageCode);
    } else {
        suffix = unicode::utf8(suffixUnits);
    }

    // The blanks on both sides were cut above, so one space is put back unless white space or a
    // closing sign already separates the parts.
    if (!prefix.empty() && !suffix.empty()) {
        const std::u32string before = unicode::unicodeScalars(unicode::lastGraphemeCluster(prefix));
        const std::u32string after = unicode::unicodeScalars(unicode::firstGraphemeCluster(suffix));
        const bool prefixEndsInSpace = unicode::isWhiteSpace(before.back());
        // The range check must come before the narrowing cast: U+1002C would be cut to 0x2C and be
        // taken for a comma.
        const bool suffixStartsWithSpaceOrClosing =
            unicode::isWhiteSpace(after.front()) ||
            (after.front() < 0x80 && isClauseClosing(static_cast<char16_t>(after.front())));
        if (!prefixEndsInSpace && !suffixStartsWithSpaceOrClosing) return prefix + " " + suffix;
    }
    return prefix + suffix;
}

// The passes depend on their order. Once runs are collapsed, no tab is left, so the second pass
// needs to look for spaces only: "a \t , b" becomes "a , b" and then "a, b". Line feeds are all
// kept, even at the ends.
std::string FillerWordFilter::normalizeWhitespace(std::string_view text) {
    if (text.empty()) return {};
    // Runs of spaces and tabs become one space.
    std::u16string collapsed;
    for (char16_t c : unicode::utf16(text)) {
        if (isBlankUnit(c)) {
            if (collapsed.empty() || collapsed.back() != u' ') collapsed.push_back(u' ');
            continue;
        }
        collapsed.push_back(c);
    }
    // No space before a clause-closing sign.
    std::u16string tight;
    for (char16_t c : collapsed) {
        if (isClauseClosing(c)) {
            while (!tight.empty() && tight.back() == u' ') tight.pop_back();
        }
        tight.push_back(c);
    }
    // No spaces or tabs around line feeds.
    std::u16string lines;
    for (std::size_t index = 0; index < tight.size(); ++index) {
        const char16_t c = tight[index];
        if (c == u'\n') {
            while (!lines.empty() && isBlankUnit(lines.back())) lines.pop_back();
            lines.push_back(c);
            while (index + 1 < tight.size() && isBlankUnit(tight[index + 1])) ++index;
            continue;
        }
        lines.push_back(c);
    }
    std::size_t first = 0;
    while (first < lines.size() && isHorizontalWhitespaceUnit(lines[first])) ++first;
    std::size_t last = lines.size();
    while (last > first && isHorizontalWhitespaceUnit(lines[last - 1])) --last;
    return unicode::utf8(std::u16string_view(lines).substr(first, last - first));
}

std::string FillerWordFilter::clean(std::string_view text, const std::optional<std::string>& languageIdentifier,
                                    const std::vector<std::string>& vocabulary,
                                    const std::optional<CustomVocabulary::Pronunciations>& pronunciations,
                                    const std::map<std::string, std::string>& replacements) {
    // Each early return up to the loop hands the text back without touching its whitespace; past
    // this point it is normalised even if no filler was found.
    if (text.empty()) return {};
    const std::optional<std::string> code = languageCode(languageIdentifier);
    if (!code) return std::string(text);
    const auto words = wordsByLanguage().find(*code);
    if (words == wordsByLanguage().end() || words->second.empty()) return std::string(text);
    const std::optional<RegularExpression> expression = fillerWordRegex(words->second);
    if (!expression) return std::string(text);
    const std::vector<RegularExpression> protectedExpressions =
        protectedPhraseExpressions(vocabulary, pronunciations, replacements);

    std::string current(text);
    while (true) {
        const std::u16string units = unicode::utf16(current);
        std::vector<Utf16Range> candidates;
        for (const Utf16Range& match : expression->matches(current)) {
            if (match.location < 0 || match.length <= 0) continue;
            // A match in capitals, such as "UM", is taken for an abbreviation and kept.
            if (isWrittenInCapitals(unicode::utf8(slice(units, match.location, match.end())))) continue;
            candidates.push_back(match);
        }
        if (candidates.empty()) break;
        const std::vector<Utf16Range> protectedSpans = protectedRanges(current, protectedExpressions);
        std::erase_if(candidates, [&](const Utf16Range& candidate) {
            return std::any_of(protectedSpans.begin(), protectedSpans.end(), [&](const Utf16Range& span) {
                // Ranges that merely touch do not overlap. One shared unit is enough to keep the
                // filler, so an entry "uh oh" protects its "uh".
                return std::max(candidate.location, span.location) < std::min(candidate.end(), span.end());
            });
        });
        if (candidates.empty()) break;

        // Only one group is removed per pass, because the removal shifts every later position and
        // may change capitals.
        const FillerSpan span = groupedFirstSpan(current, candidates, candidates.front());
        std::string result = removeSpan(span, current, *code);
        if (result.empty()) return {};
        // Each pass must shorten the text. If one does not, its result is discarded and the loop
        // ends, which rules out an endless loop.
        if (unicode::utf16Length(result) >= units.size()) break;
        current = std::move(result);
    }
    return normalizeWhitespace(current);
}

} // namespace velmora
