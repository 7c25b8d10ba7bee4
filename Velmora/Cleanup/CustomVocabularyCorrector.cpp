/*
 * Rewrites a transcript so that misheard words take the spelling of the user's entries, in passes
 * that run from literal phrases over multi-part spellings and entries heard as several words to
 * single words. The passes share one list of claimed ranges, seeded with addresses, paths and the
 * like: what an earlier pass claims, a later one leaves alone, so their order decides which
 * reading wins. Nothing is edited during the search. Replacements are collected as UTF-16 ranges
 * of the unchanged text and applied together at the end.
 */
#include "Velmora/Cleanup/CustomVocabularyCorrector.h"

#include "Velmora/Cleanup/SpellingWordPolicy.h"
#include "Velmora/Domain/NonEmptyText.h"
#include "Velmora/Languages/AppLanguage.h"
#include "platform/unicode/UnicodeText.h"

#include <algorithm>

namespace velmora {

namespace {

namespace unicode = platform::unicode;
using platform::unicode::Utf16Range;

// A word starts with a letter and may hold inner apostrophes and hyphens;
// nothing of a word may touch it.
constexpr std::string_view wordPattern = "(?<![\\p{L}\\p{M}\\p{N}_])\\p{L}[\\p{L}\\p{M}\\p{N}]*(?:['\u2019\\-][\\p{L}"
                                         "\\p{M}\\p{N}]+)*(?![\\p{L}\\p{M}\\p{N}_])";

// Web addresses, e-mail addresses, domain names with a path, file paths,
// Windows paths, mentions and hashtags.
constexpr std::string_view protectedSpanPattern = "(?i)\\b(?:[a-z][a-z0-9+\\-.]*://|www\\.)\\S+"
                                                  "|[\\p{L}\\p{N}._%+\\-]+@[\\p{L}\\p{N}.\\-]+\\.[\\p{L}]{2,}"
                                                  "|\\b[\\p{L}\\p{N}](?:[\\p{L}\\p{N}\\-]*\\.)+[\\p{L}]{2,}(?:/\\S*)?"
                                                  "|(?<![\\p{L}\\p{N}_])(?:~?/|\\./|\\.\\./)\\S+"
                                                  "|\\b[a-z]:\\\\\\S+"
                                                  "|(?<![\\p{L}\\p{N}_])[@#][\\p{L}\\p{N}_]+";

// Ranges are half-open, so neighbours do not intersect: for 0 to 4 and 4 to 7 the later start is 4
// and the earlier end is 4, and 4 < 4 is false. An empty range intersects nothing.
bool intersects(const Utf16Range& a, const Utf16Range& b) {
    return std::max(a.location, b.location) < std::min(a.end(), b.end());
}

bool intersectsAny(const Utf16Range& range, const std::vector<Utf16Range>& ranges) {
    return std::any_of(ranges.begin(), ranges.end(), [&](const Utf16Range& other) { return intersects(range, other); });
}

// The UTF-8 text and the byte offset of each of its UTF-16 units.
struct Source {
    // A view only: the transcript must outlive the Source.
    std::string_view text;
    std::vector<std::size_t> offsets;
    std::u16string units;

    // Matches count UTF-16 units while the text is cut in bytes. In "é b" the units 0, 1 and 2
    // start at bytes 0, 2 and 3. A unit beyond the table is clamped to the last offset, which has
    // to be the byte length of the text for a match at its very end to be cut whole.
    std::size_t byte(std::int64_t unit) const {
        return offsets[static_cast<std::size_t>(std::clamp<std::int64_t>(unit, 0, offsets.size() - 1))];
    }
    std::string substring(const Utf16Range& range) const {
        const std::size_t start = byte(range.location);
        return std::string(text.substr(start, byte(range.end()) - start));
    }
};

} // namespace

CustomVocabularyCorrector::CustomVocabularyCorrector()
    : knownWordCheck([](std::string_view word, const std::optional<std::string>& languageIdentifier) {
          return SpellingWordPolicy::status(word, languageIdentifier);
      }) {}

CustomVocabularyCorrector::CustomVocabularyCorrector(KnownWordCheck knownWordCheck)
    : knownWordCheck(std::move(knownWordCheck)) {}

std::string CustomVocabularyCorrector::correct(std::string_view text, const std::vector<std::string>& vocabulary,
                                               const std::optional<std::string>& languageIdentifier,
                                               const CustomVocabulary::Pronunciations& pronunciations) const {
    // The locale serves only to normalise words, and falls back to en_US_POSIX when the language
    // is missing or automatic. The searches below still receive languageIdentifier as the caller
    // gave it.
    const std::optional<std::string> trimmed = languageIdentifier ? nonEmpty(*languageIdentifier) : std::nullopt;
    const platform::foundation::Locale normalizationLocale(
        trimmed && *trimmed != AppLanguage::automaticIdentifier ? *trimmed : std::string("en_US_POSIX"));

    const CompiledVocabulary compiled = compile(vocabulary, pronunciations, normalizationLocale);
    // Fuzzy, sound and spoken-form entries are filed only after an exact entry of the same word,
    // so an empty exactEntries means that there are no single-word entries at all.
    if ((compiled.exactEntries.empty() && compiled.phraseEntries.empty()) || text.empty()) return std::string(text);

    const auto wordExpression = unicode::RegularExpression::make(wordPattern);
    const auto protectedExpression = unicode::RegularExpression::make(protectedSpanPattern);
    // Without the second expression addresses could be rewritten, so a failure of either one
    // leaves the text as it is.
    if (!wordExpression || !protectedExpression) return std::string(text);

    const Source source{text, unicode::utf16ByteOffsets(text), unicode::utf16(text)};
    std::vector<Utf16Range> protectedRanges;
    for (const Utf16Range& match : protectedExpression->matches(text)) {
        // The pattern casts a wide net. A match that is turned down here stays open to correction
        // like ordinary text.
        if (shouldProtectMatchedText(source.substring(match))) protectedRanges.push_back(match);
    }

    KnownWordCache knownWordCache;
    std::vector<Replacement> replacements;

    // Longest phrases come first, so "New York City" claims its words before "New York" can take
    // part of them.
    for (const PhraseEntry& phrase : compiled.phraseEntries) {
        for (const Utf16Range& match : phrase.expression.matches(text)) {
            if (intersectsAny(match, protectedRanges)) continue;
            // Claimed even when the spelling is right already, or a later pass could change a
            // correct phrase.
            protectedRanges.push_back(match);
            if (source.substring(match) != phrase.canonical) replacements.push_back({match, phrase.canonical});
        }
    }

    const std::vector<Utf16Range> words = wordExpression->matches(text);
    const std::size_t wordCount = words.size();
    // Spans from the first word's start to the last word's end, so a replacement also swallows the
    // separators in between. The size must be at least 1.
    auto windowRange = [&](std::size_t start, std::size_t size) {
        return Utf16Range{words[start].location, words[start + size - 1].end() - words[start].location};
    };
    auto windowWords = [&](std::size_t start, std::size_t size) {
        std::vector<std::string> texts;
        for (std::size_t index = start; index < start + size; ++index) texts.push_back(source.substring(words[index]));
        return texts;
    };
    auto separatedByWhitespace = [&](std::size_t start, std::size_t size) {
        const std::vector<Utf16Range> window(words.begin() + static_cast<std::ptrdiff_t>(start),
                                             words.begin() + static_cast<std::ptrdiff_t>(start + size));
        return separatorsAreWhitespace(window, source.units);
    };

    if (!compiled.multiPartIndex.empty() && wordCount > 0) {
        // Windows may be one word longer than the entry has parts, since a part can be heard as
        // two words. An entry of two parts gives windows of 3, 2 and 1 words, if the text has that
        // many.
        const std::size_t largest =
            std::min(wordCount, static_cast<std::size_t>(std::max(0, compiled.maximumMultiPartTokens)));
        // Longer windows go first and claim their range, which then rules out every shorter window
        // that overlaps it. The unsigned counter ends at 0 and never wraps.
        for (std::size_t size = largest; size >= 1; --size) {
            for (std::size_t start = 0; start + size <= wordCount; ++start) {
                const Utf16Range range = windowRange(start, size);
                if (intersectsAny(range, protectedRanges) || !separatedByWhitespace(start, size)) continue;
                const std::optional<std::string> value = bestMultiPartReplacement(
                    windowWords(start, size), compiled, normalizationLocale, languageIdentifier, knownWordCache);
                if (!value) continue;
                protectedRanges.push_back(range);
                if (*value != source.substring(range)) replacements.push_back({range, *value});
            }
        }
    }

    if (wordCount >= 2) {
        // Three words before two, so that an entry heard in three pieces is not cut short by a
        // match on two of them. With only two words in the text the first round does nothing.
        for (std::size_t size : {std::size_t{3}, std::size_t{2}}) {
            for (std::size_t start = 0; start + size <= wordCount; ++start) {
                const Utf16Range range = windowRange(start, size);
                if (intersectsAny(range, protectedRanges) || !separatedByWhitespace(start, size)) continue;
                const std::optional<std::string> value = bestSplitReplacement(
                    windowWords(start, size), compiled, normalizationLocale, languageIdentifier, knownWordCache);
                if (!value) continue;
                protectedRanges.push_back(range);
                replacements.push_back({range, *value});
            }
        }
    }

    // Matches of one expression never overlap, so this last pass has no need to claim the words it
    // replaces.
    for (const Utf16Range& word : words) {
        if (intersectsAny(word, protectedRanges)) continue;
        const std::string wordText = source.substring(word);
        std::optional<std::string> value =
            bestReplacement(wordText, compiled, normalizationLocale, languageIdentifier, knownWordCache);
        // The word pattern keeps a hyphenated word whole, so an entry for the whole word wins and
        // the pieces are tried only when there is none.
        if (!value && wordText.find('-') != std::string::npos) {
            value =
                hyphenatedPartsReplacement(wordText, compiled, normalizationLocale, languageIdentifier, knownWordCache);
        }
        if (value) replacements.push_back({word, std::move(*value)});
    }

    if (replacements.empty()) return std::string(text);
    // From the end of the text, so that every pending range still holds.
    std::stable_sort(replacements.begin(), replacements.end(), [](const Replacement& lhs, const Replacement& rhs) {
        return lhs.range.location > rhs.range.location;
    });
    std::string result(text);
    // Offsets come from the untouched text, not from the result. Replacing bytes 10 to 14 by
    // something longer moves only what follows, so a range at bytes 2 to 6 is still right when its
    // turn comes.
    for (const Replacement& replacement : replacements) {
        const std::size_t start = source.byte(replacement.range.location);
        result.replace(start, source.byte(replacement.range.end()) - start, replacement.value);
    }
    return result;
}

} // namespace velmora
