/*
 * Turns the vocabulary into the lookup tables that a correction searches. Each distinct entry
 * takes one of two ways: phrases get a literal expression and multi-part keys, while plain words
 * are filed by matching form, initial and sound. A spoken form is filed beside the spelling but
 * carries the entry as its canonical text, so a hit on either one writes the entry. The phrases
 * are sorted last, because the correction lets them claim text in that order.
 */
#include "Velmora/Cleanup/CustomVocabularyCorrector.h"

#include "platform/unicode/UnicodeText.h"

#include <algorithm>
#include <unordered_set>

namespace velmora {

namespace {

namespace unicode = platform::unicode;
using Corrector = CustomVocabularyCorrector;

// Word boundaries of a phrase: no letter, mark, number or underscore may
// touch it on either side. The class is matched with letter case respected:
// it holds the case partners of all its members already, and closing three
// whole categories under case mapping makes ICU spend milliseconds per
// phrase for nothing.
constexpr std::string_view phrasePrefix = "(?<!(?-i:[\\p{L}\\p{M}\\p{N}_]))";
constexpr std::string_view phraseSuffix = "(?!(?-i:[\\p{L}\\p{M}\\p{N}_]))";

// Anything but a letter followed by letters, marks and digits is a phrase: "New York" for its
// space, "C++" for its signs, "3M" for its leading digit. "B2B" is a word. An empty entry counts
// as a phrase.
bool isPhrase(std::string_view entry) {
    const std::u32string scalars = unicode::unicodeScalars(entry);
    if (scalars.empty() || !unicode::isLetterOrMark(scalars.front())) return true;
    for (char32_t scalar : scalars) {
        if (unicode::isWhiteSpace(scalar) || scalar == 0x85) return true;
        if (!unicode::isLetterOrMark(scalar) && !unicode::isDecimalDigit(scalar)) return true;
    }
    return false;
}

// The spoken form as one word: "high coo" and "high-coo" both say "highcoo".
std::optional<std::string> joinedSpokenForm(std::string_view spoken, const platform::foundation::Locale& locale) {
    // Dropping hyphens byte by byte cannot damage UTF-8, where that byte never occurs inside a
    // longer character. A form of only spaces and hyphens gives nothing.
    std::string joined;
    for (std::string_view piece : unicode::splitAtWhitespacesAndNewlines(spoken)) {
        for (char c : piece) {
            if (c != '-') joined.push_back(c);
        }
    }
    return Corrector::normalizedWord(joined, locale);
}

void appendSounds(Corrector::CompiledVocabulary& compiled, const Corrector::Entry& entry, std::string_view written) {
    // Only Latin forms of four or more characters are filed by sound. The written form goes along
    // because the normalised one has lost its accents, and with them the umlauts that give further
    // keys.
    if (entry.script != Corrector::ScriptBucket::latin || entry.length < 4) return;
    for (const std::string& key : Corrector::soundKeys(written, entry.normalized)) {
        compiled.soundEntries[key].push_back(entry);
    }
}

void compilePhrase(Corrector::CompiledVocabulary& compiled, const std::string& entry,
                   const std::optional<std::string>& spoken, const platform::foundation::Locale& locale) {
    // Only the entry itself ignores letter case: the classes around it hold
    // every case already, and closing them over case again costs a
    // millisecond per compilation, once per phrase and correction.
    const std::string pattern = std::string(phrasePrefix) + "(?i:" + unicode::RegularExpression::escapedPattern(entry) +
                                ")" + std::string(phraseSuffix);
    // The entry is escaped, so the signs in "C++" match literally. If the expression cannot be
    // made, the multi-part keys below are still filed.
    if (auto expression = unicode::RegularExpression::make(pattern)) {
        compiled.phraseEntries.push_back({entry, std::move(*expression)});
    }

    std::vector<std::string> spellings{entry};
    if (spoken) spellings.push_back(*spoken);
    for (std::size_t index = 0; index < spellings.size(); ++index) {
        const std::string& spelling = spellings[index];
        std::optional<std::vector<std::string>> parts;
        // A spoken form that differs from the entry starts out as one joined part, in any script,
        // and Latin parts replace it when there are some. The entry's own spelling has no such
        // fallback: without Latin parts it is skipped.
        if (index > 0 && spelling != entry) {
            if (std::optional<std::string> form = joinedSpokenForm(spelling, locale)) {
                parts = std::vector<std::string>{*form};
            }
        }
        if (auto multiPart = Corrector::multiPartNormalizedParts(spelling, locale)) {
            std::string joinedParts;
            for (const std::string& part : *multiPart) joinedParts += part;
            if (Corrector::scriptBucket(joinedParts) == Corrector::ScriptBucket::latin) parts = std::move(multiPart);
        }
        if (!parts) continue;

        std::string joinedParts;
        for (const std::string& part : *parts) joinedParts += part;
        // Joining forgets where the parts met, so "new" and "york" are filed as "n:newyork" and
        // are found however the words were divided. The prefix keeps spellings apart from sound
        // keys, and the set lets several entries share a key.
        compiled.multiPartIndex["n:" + joinedParts].insert(entry);
        if (parts->size() > 1) compiled.multiPartSpellings.push_back({entry, *parts});
        for (const std::string& key : Corrector::multiPartSoundKeys(*parts)) {
            compiled.multiPartIndex["s:" + key].insert(entry);
        }
        // One word more than the parts, at most 4, and the largest over all entries: two parts
        // give 3, five parts give 6 and are cut to 4. The correction takes its widest window from
        // this.
        const int tokens = static_cast<int>(parts->size()) + 1;
        compiled.maximumMultiPartTokens = std::min(4, std::max(compiled.maximumMultiPartTokens, tokens));
    }
}

void compileWord(Corrector::CompiledVocabulary& compiled, const std::string& entry,
                 const std::optional<std::string>& spoken, const platform::foundation::Locale& locale) {
    std::optional<std::string> normalized = Corrector::normalizedWord(entry, locale);
    if (!normalized || normalized->empty()) return;
    const Corrector::Entry word = Corrector::makeEntry(entry, *normalized);
    compiled.exactEntries[word.normalized].push_back(word);
    // Without a script the spelling is filed under its exact matching form alone.
    if (word.script) {
        compiled.fuzzyEntries[*Corrector::initialBucket(word.normalized, *word.script)].push_back(word);
        appendSounds(compiled, word, entry);
    }

    if (!spoken) return;
    std::optional<std::string> spokenForm = joinedSpokenForm(*spoken, locale);
    // A spoken form under three characters is too short to tell words apart, and one equal to the
    // spelling would only file the same keys twice.
    if (!spokenForm || unicode::graphemeClusterCount(*spokenForm) < 3 || *spokenForm == *normalized) return;
    const Corrector::Entry hint = Corrector::makeEntry(entry, *spokenForm);
    if (!hint.script) return;
    compiled.hintExactEntries[hint.normalized].push_back(hint);
    // Filed under the initial of the spoken form, not of the entry: "Xhosa" spoken as "koza"
    // stands under "c/k/q" here and under its own first letter above.
    compiled.fuzzyEntries[*Corrector::initialBucket(hint.normalized, *hint.script)].push_back(hint);
    appendSounds(compiled, hint, *spoken);
}

} // namespace

CustomVocabularyCorrector::CompiledVocabulary
CustomVocabularyCorrector::compile(const std::vector<std::string>& vocabulary,
                                   const CustomVocabulary::Pronunciations& pronunciations,
                                   const platform::foundation::Locale& normalizationLocale) {
    CompiledVocabulary compiled;
    // Entries that differ only in letter case are one from here on, and the first spelling in the
    // list is the one written into the text.
    for (const std::string& entry : CustomVocabulary::normalizedUniqueEntries(vocabulary)) {
        const std::optional<std::string> spoken = CustomVocabulary::pronunciation(entry, pronunciations);
        if (isPhrase(entry)) {
            compilePhrase(compiled, entry, spoken, normalizationLocale);
        } else {
            compileWord(compiled, entry, spoken, normalizationLocale);
        }
    }
    std::stable_sort(compiled.phraseEntries.begin(), compiled.phraseEntries.end(),
                     [](const PhraseEntry& lhs, const PhraseEntry& rhs) {
                         const std::size_t left = unicode::graphemeClusterCount(lhs.canonical);
                         const std::size_t right = unicode::graphemeClusterCount(rhs.canonical);
                         // Length counts user-perceived characters, not bytes, so accents do not
                         // move a phrase forward. Equal lengths go by spelling, which makes the
                         // order independent of the list.
                         if (left != right) return left > right;
                         return lhs.canonical < rhs.canonical;
                     });
    return compiled;
}

} // namespace velmora
