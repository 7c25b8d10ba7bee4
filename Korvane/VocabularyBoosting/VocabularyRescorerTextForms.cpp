/*
 * Prepares vocabulary terms and text for comparison, scores how alike two strings are, and finds
 * where each base word stands in the base text. Comparison works on folded copies built by
 * normalizeForSimilarity, whose positions no longer match the source, while alignment and
 * substring work on the source bytes. There, CharacterIndex converts between bytes and
 * user-perceived characters, so that no returned range splits a character. Nothing is kept between
 * calls except constant character sets. A result that cannot be given reliably is an empty
 * optional, not a guess.
 */
#include "Korvane/VocabularyBoosting/VocabularyRescorer.h"
#include "Korvane/VocabularyBoosting/VocabularyRescorerText.h"

#include "Korvane/Shared/StringUtils.h"
#include "platform/unicode/UnicodeText.h"

#include <algorithm>
#include <cstddef>
#include <cstdio>
#include <set>
#include <utility>

namespace korvane {

namespace rescoring {

namespace unicode = platform::unicode;

bool isLetterOrNumber(std::string_view character) {
    const std::u32string scalars = unicode::unicodeScalars(character);
    // An empty view has no first scalar, and calling front() on an empty string is undefined.
    if (scalars.empty()) return false;
    return unicode::isAlphabetic(scalars.front()) || unicode::hasNumericType(scalars.front());
}

std::string foldedForm(std::string_view text) {
    std::string plain(text);
    for (std::size_t found = plain.find("\u2019"); found != std::string::npos; found = plain.find("\u2019", found)) {
        plain.replace(found, std::string_view("\u2019").size(), "'");
    }
    return VocabularyRescorer::normalizeForSimilarity(plain);
}

// Spaces, hyphens and apostrophes go too, so differently split spellings meet: "Wi-Fi 6" and
// "wifi6" both give "wifi6".
std::string compactForm(std::string_view text) {
    std::string compact;
    for (const std::string& character : unicode::graphemeClusters(foldedForm(text))) {
        if (isLetterOrNumber(character)) compact += character;
    }
    return compact;
}

std::vector<std::string> foldedWords(std::string_view folded) {
    std::vector<std::string> words;
    std::size_t start = 0;
    // The start may equal the size: the search then finds nothing, the empty piece is skipped and
    // start moves past the end. Empty text therefore yields no words.
    while (start <= folded.size()) {
        const std::size_t end = std::min(folded.find(' ', start), folded.size());
        if (end > start) words.emplace_back(folded.substr(start, end - start));
        start = end + 1;
    }
    return words;
}

// Expects a folded form, since only the plain apostrophe is recognized. At most one ending goes:
// "james's" gives "james", "players'" gives "players".
std::string possessiveStripped(std::string folded) {
    if (folded.ends_with("'s")) {
        folded.resize(folded.size() - 2);
    } else if (folded.ends_with("s'")) {
        folded.pop_back();
    }
    return folded;
}

std::size_t characterCount(std::string_view text) {
    return unicode::graphemeClusterCount(text);
}

// The result points into the storage of `text`. A count beyond the length gives an empty view.
std::string_view droppingLastCharacters(std::string_view text, std::size_t count) {
    for (std::size_t dropped = 0; dropped < count && !text.empty(); ++dropped) {
        text.remove_suffix(unicode::lastGraphemeCluster(text).size());
    }
    return text;
}

std::string twoDecimals(double value) {
    char buffer[64];
    // The output is cut at 63 characters if the value is huge, and is still terminated.
    std::snprintf(buffer, sizeof buffer, "%.2f", value);
    return buffer;
}

std::string joined(const std::vector<std::string>& words, std::string_view separator) {
    std::string text;
    for (std::size_t index = 0; index < words.size(); ++index) {
        if (index > 0) text += separator;
        text += words[index];
    }
    return text;
}

} // namespace rescoring

namespace {

namespace unicode = platform::unicode;
using rescoring::isLetterOrNumber;

using CharacterSet = std::set<std::string_view>;

// The sets hold views of string literals, which live as long as the program. Lookups compare whole
// characters, so a quote carrying a combining mark does not match.
const CharacterSet& leadingQuotationWrappers() {
    static const CharacterSet set{"\"", "\u201C", "\u00AB", "\u2039", "\u300C", "\u300E"};
    return set;
}

const CharacterSet& trailingQuotationWrappers() {
    static const CharacterSet set{"\"", "\u201D", "\u00BB", "\u203A", "\u300D", "\u300F"};
    return set;
}

// The exclamation mark, the question mark and the colon stay: a word that
// ends in one of them has no clean lexical core.
const CharacterSet& trailingSentencePunctuation() {
    static const CharacterSet set{".", ",", ";", "\u2026", "\u3002", "\u3001", "\uFF1B"};
    return set;
}

// Characters that belong to technical words (#tag, a@b, C++, don't) and so
// may stand at their edges.
const CharacterSet& technicalPunctuation() {
    static const CharacterSet set{"#", ".", "@", "%", "&", "*", "/", "\\", "_", "-", "`", "'", "\u2019", "^"};
    return set;
}

// Decides whether a word may begin or end with this character. "+" and "$" are not in the
// technical set but pass as math and currency symbols, while "!" is refused by its category.
bool isSafeLexicalBoundary(std::string_view character) {
    if (isLetterOrNumber(character)) return true;
    if (technicalPunctuation().contains(character)) return true;
    bool sawSymbol = false;
    for (char32_t scalar : unicode::unicodeScalars(character)) {
        switch (unicode::generalCategory(scalar)) {
        // Marks attached to a symbol are tolerated but do not count as one, so a character made
        // only of marks is refused.
        case unicode::GeneralCategory::nonspacingMark:
        case unicode::GeneralCategory::spacingMark:
        case unicode::GeneralCategory::enclosingMark:
            break;
        case unicode::GeneralCategory::mathSymbol:
        case unicode::GeneralCategory::currencySymbol:
            sawSymbol = true;
            break;
        default:
            return false;
        }
    }
    return sawSymbol;
}

// A text cut into user-perceived characters, with the byte offset of every
// character boundary (one more entry than characters: the text's end).
struct CharacterIndex {
    // Views into the indexed text, which must outlive this object.
    std::vector<std::string_view> characters;
    std::vector<std::size_t> offsets;

    explicit CharacterIndex(std::string_view text) {
        std::size_t offset = 0;
        // The leading zero keeps offsets one longer than characters even for empty text, so
        // offsets[count()] can always be read.
        offsets.push_back(0);
        // The clusters come back in order and together cover the text.
        for (const std::string& cluster : unicode::graphemeClusters(text)) {
            // The view is taken from `text` and not from `cluster`, which need not outlive the
            // loop.
            characters.push_back(text.substr(offset, cluster.size()));
            offset += cluster.size();
            offsets.push_back(offset);
        }
    }

    std::size_t count() const { return characters.size(); }

    // The boundary at `byteOffset`, when there is one.
    std::optional<std::size_t> position(std::size_t byteOffset) const {
        const auto found = std::lower_bound(offsets.begin(), offsets.end(), byteOffset);
        if (found == offsets.end() || *found != byteOffset) return std::nullopt;
        return static_cast<std::size_t>(found - offsets.begin());
    }

    // The first letter or number at or after `position`, or the end.
    std::size_t firstLetterOrNumber(std::size_t position) const {
        while (position < count() && !isLetterOrNumber(characters[position])) ++position;
        return position;
    }
};

// Half-open and counted in characters, unlike the byte-based IndexRange.
struct CharacterRange {
    std::size_t lower = 0;
    std::size_t upper = 0;
};

std::optional<IndexRange> lexicalUTF8Range(CharacterRange range, const CharacterIndex& text) {
    if (range.lower >= range.upper) return std::nullopt;
    while (range.lower < range.upper && leadingQuotationWrappers().contains(text.characters[range.lower])) {
        ++range.lower;
    }
    if (range.lower == range.upper) return std::nullopt;
    // Both sets are tested in one loop because quotes and punctuation may end a word in either
    // order, as in a full stop before or after the closing quote.
    while (range.lower < range.upper && (trailingQuotationWrappers().contains(text.characters[range.upper - 1]) ||
                                         trailingSentencePunctuation().contains(text.characters[range.upper - 1]))) {
        --range.upper;
    }
    // The boundary checks below read the first and last characters, so the range must not be
    // empty.
    if (range.lower == range.upper) return std::nullopt;
    if (!isSafeLexicalBoundary(text.characters[range.lower]) ||
        !isSafeLexicalBoundary(text.characters[range.upper - 1])) {
        return std::nullopt;
    }
    return IndexRange{static_cast<int>(text.offsets[range.lower]), static_cast<int>(text.offsets[range.upper])};
}

} // namespace

// Keeps lowercased letters, numbers, "'" and "-". Other characters vanish without leaving a gap,
// so "A/B test" becomes "ab test".
std::string VocabularyRescorer::normalizeForSimilarity(std::string_view text) {
    std::u32string output;
    bool afterSeparator = true;
    for (char32_t scalar : unicode::unicodeScalars(unicode::lowercased(text))) {
        if (unicode::isAlphanumeric(scalar) || scalar == U'\'' || scalar == U'-') {
            output.push_back(scalar);
            afterSeparator = false;
        } else if (scalar == U'\t' || scalar == U'\n' || scalar == U' ') {
            // The flag starts true and survives dropped characters, so leading spaces are skipped
            // and "a & b" gives "a b" with one space.
            if (!afterSeparator && !output.empty()) {
                output.push_back(U' ');
                afterSeparator = true;
            }
        }
    }
    // A run of spaces at the end has left one behind, which is trimmed here.
    return std::string(unicode::trimmingWhitespacesAndNewlines(unicode::fromScalars(output)));
}

// One minus the edit distance over the longer length: "kitten" and "sitting" differ by 3 edits in
// 7 characters, about 0.57. Case is ignored, but punctuation still counts because the inputs are
// not folded.
float VocabularyRescorer::stringSimilarity(std::string_view first, std::string_view second) {
    const std::string lowerFirst = unicode::lowercased(first);
    const std::string lowerSecond = unicode::lowercased(second);
    const int distance = StringUtils::levenshteinDistance(lowerFirst, lowerSecond);
    const std::size_t longest =
        std::max(unicode::graphemeClusterCount(lowerFirst), unicode::graphemeClusterCount(lowerSecond));
    // Two empty strings count as identical, which also avoids dividing by zero.
    if (longest == 0) return 1.0f;
    return 1.0f - static_cast<float>(distance) / static_cast<float>(longest);
}

std::vector<NormalizedForm> VocabularyRescorer::normalizedForms(std::string_view canonicalTerm,
                                                                const std::vector<std::string>& aliases) {
    std::vector<std::pair<std::string_view, std::optional<std::string>>> candidates;
    // The canonical term goes first so that it wins when an alias folds to the same form: "Wi-Fi"
    // with aliases "wi-fi" and "WiFi" gives "wi-fi" without an alias and "wifi" with alias "WiFi".
    candidates.emplace_back(canonicalTerm, std::nullopt);
    for (const std::string& alias : aliases) candidates.emplace_back(alias, alias);

    std::vector<NormalizedForm> forms;
    std::set<std::string, std::less<>> seen;
    for (const auto& [text, alias] : candidates) {
        std::string normalized = normalizeForSimilarity(text);
        if (normalized.empty() || !seen.insert(normalized).second) continue;
        int wordCount = 0;
        std::size_t start = 0;
        while (start <= normalized.size()) {
            const std::size_t end = std::min(normalized.find(' ', start), normalized.size());
            if (end > start) ++wordCount;
            start = end + 1;
        }
        forms.push_back({std::move(normalized), wordCount, alias});
    }
    return forms;
}

// Terms that differ only in case share their aliases. All aliases are pooled in a first pass, so
// the order of the terms does not decide who sees what: "Kafka" with "cafca" and "KAFKA" with
// "kavka" each get both.
VocabularyRescorer::TermForms VocabularyRescorer::prepareNormalizedForms(const CustomVocabularyContext& vocabulary) {
    std::map<std::string, std::vector<std::string>, std::less<>> aliasesByLowercasedText;
    for (const CustomVocabularyTerm& term : vocabulary.terms) {
        auto& shared = aliasesByLowercasedText[term.textLowercased()];
        if (term.aliases()) shared.insert(shared.end(), term.aliases()->begin(), term.aliases()->end());
    }
    TermForms forms;
    for (const CustomVocabularyTerm& term : vocabulary.terms) {
        const std::vector<std::string> ownAliases = term.aliases().value_or(std::vector<std::string>{});
        std::vector<std::string> aliases = aliasesByLowercasedText[term.textLowercased()];
        // The pool already holds these aliases; normalizedForms discards the repeats.
        aliases.insert(aliases.end(), ownAliases.begin(), ownAliases.end());
        // The key uses the term's exact spelling and its own aliases, not the pooled ones, so a
        // lookup must build it the same way.
        forms.insert_or_assign(TermFormKey{term.text(), ownAliases}, normalizedForms(term.text(), aliases));
    }
    return forms;
}

// Only raises the first character, and only if the original starts uppercase and the replacement
// lowercase. Nothing is lowercased: "NASA" stays as it is after "nasa".
std::string VocabularyRescorer::preserveCapitalization(std::string_view original, std::string_view replacement) {
    if (original.empty() || replacement.empty()) return std::string(replacement);
    const std::string_view originalFirst = unicode::firstGraphemeCluster(original);
    const std::string_view replacementFirst = unicode::firstGraphemeCluster(replacement);
    if (!unicode::isUppercaseCharacter(originalFirst) || !unicode::isLowercaseCharacter(replacementFirst)) {
        return std::string(replacement);
    }
    // The tail is cut by the size of the lowercase character, as its uppercase form may take a
    // different number of bytes.
    return unicode::uppercased(replacementFirst) + std::string(replacement.substr(replacementFirst.size()));
}

std::optional<std::string_view> VocabularyRescorer::substring(std::string_view text, IndexRange utf8Range) {
    // Negative bounds must be refused before the casts, which would turn them into huge offsets.
    if (utf8Range.lowerBound < 0 || utf8Range.upperBound < utf8Range.lowerBound) return std::nullopt;
    const auto lower = static_cast<std::size_t>(utf8Range.lowerBound);
    const auto upper = static_cast<std::size_t>(utf8Range.upperBound);
    if (upper > text.size()) return std::nullopt;
    const CharacterIndex index(text);
    // Both ends must fall between characters. An empty range on a boundary gives an empty view,
    // which is distinct from no result.
    if (!index.position(lower) || !index.position(upper)) return std::nullopt;
    return text.substr(lower, upper - lower);
}

// Searches depth first, with backtracking, for the one way to place all words in order so that no
// letter or number of the text is left over. In `say "hi" now` the words say, hi, now land on
// bytes 0-3, 5-7 and 9-12. With no placement, or more than one, every entry is absent; otherwise
// the result has one entry per word.
std::vector<std::optional<IndexRange>>
VocabularyRescorer::alignBaseWordsToUTF8Ranges(std::string_view baseText, const std::vector<std::string>& baseWords) {
    if (baseWords.empty()) return {};
    std::vector<std::optional<IndexRange>> absent(baseWords.size());
    // An empty word would match at any position, so no placement could be trusted.
    if (std::any_of(baseWords.begin(), baseWords.end(), [](const std::string& word) { return word.empty(); })) {
        return absent;
    }
    const CharacterIndex text(baseText);
    const std::size_t end = text.count();

    using State = std::pair<std::size_t, std::size_t>; // word index, cursor
    // One search level: `next` is the start to try next for this word and `limit` the last one
    // allowed, the first letter or number after the cursor. Starting later would skip text that
    // belongs to some word.
    struct Frame {
        State state;
        std::size_t limit = 0;
        std::optional<std::size_t> next;
        int alignmentsAtEntry = 0;
    };

    // Where `word` ends when it stands literally (byte for byte) at
    // `position`, provided it ends on a character boundary.
    auto matchEnd = [&](const std::string& word, std::size_t position) -> std::optional<std::size_t> {
        const std::size_t byteOffset = text.offsets[position];
        // Near the end of the text substr returns fewer bytes, which then compare unequal.
        if (baseText.substr(byteOffset, word.size()) != word) return std::nullopt;
        return text.position(byteOffset + word.size());
    };

    std::vector<Frame> stack{{{0, 0}, text.firstLetterOrNumber(0), 0, 0}};
    // Holds the range of each word placed so far, one entry fewer than the stack because the first
    // frame has none.
    std::vector<CharacterRange> path;
    std::set<State> dead;
    int alignments = 0;
    std::vector<CharacterRange> best;

    while (!stack.empty()) {
        Frame& frame = stack.back();
        if (frame.state.first == baseWords.size()) {
            // Complete only when no letter or number follows the last word.
            if (frame.limit == end) {
                ++alignments;
                if (alignments == 1) best = path;
                // A second placement makes the positions ambiguous, so the search stops: "-" and
                // "a" fit "- - a" in two ways.
                if (alignments == 2) return absent;
            }
            stack.pop_back();
            path.pop_back();
            continue;
        }
        if (!frame.next || *frame.next >= end) {
            // No placement was completed since this frame was entered, so its state can never
            // succeed. The outcome depends only on word index and cursor, not on the path, so
            // later branches may skip it and avoid repeated work.
            if (alignments == frame.alignmentsAtEntry) dead.insert(frame.state);
            stack.pop_back();
            if (!path.empty()) path.pop_back();
            continue;
        }
        const std::size_t start = *frame.next;
        // The frame must be advanced before the push below; after `limit` itself has been tried,
        // no start remains.
        frame.next = start < frame.limit ? std::optional<std::size_t>(start + 1) : std::nullopt;
        const std::optional<std::size_t> matched = matchEnd(baseWords[frame.state.first], start);
        if (!matched) continue;
        const State nextState{frame.state.first + 1, *matched};
        if (dead.contains(nextState)) continue;
        path.push_back({start, *matched});
        // `frame` may dangle once the stack grows.
        stack.push_back({nextState, text.firstLetterOrNumber(*matched), *matched, alignments});
    }
    if (alignments != 1) return absent;
    std::vector<std::optional<IndexRange>> ranges;
    ranges.reserve(best.size());
    // A word without an acceptable core, such as "wow!", gets an absent entry while the others
    // keep their ranges.
    for (const CharacterRange& range : best) ranges.push_back(lexicalUTF8Range(range, text));
    return ranges;
}

} // namespace korvane
