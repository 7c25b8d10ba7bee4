#pragma once

#include "Velmora/Cleanup/CustomVocabulary.h"
#include "Velmora/Cleanup/SpellingWordStatus.h"
#include "platform/foundation/Locale.h"
#include "platform/unicode/RegularExpression.h"
#include "platform/unicode/Utf16Range.h"

#include <cstddef>
#include <functional>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace velmora {

// Replaces misheard transcript words by entries of the user's custom
// vocabulary. The vocabulary is compiled anew for every correction into
// indexes (by matching form, script and initial, sound key, spoken form and
// multi-part spelling), and every transcript word goes through the same key
// functions as the entries. Scores are lower-is-better.
//
// A character here is a user-perceived character (an extended grapheme
// cluster), held as its UTF-8 text in composed form, so that equal text
// means canonically equivalent characters.
struct CustomVocabularyCorrector {
    using Character = std::string;

    // Whether the spell checker knows a word as it stands in the text, in the
    // transcript's language. Called from the thread that runs the correction.
    using KnownWordCheck =
        std::function<SpellingWordStatus(std::string_view word, const std::optional<std::string>& languageIdentifier)>;
    // Answers of the spell checker during one correction, by language and
    // composed word.
    using KnownWordCache = std::unordered_map<std::string, SpellingWordStatus>;

    // Asks the system spell checker.
    CustomVocabularyCorrector();
    explicit CustomVocabularyCorrector(KnownWordCheck knownWordCheck);

    KnownWordCheck knownWordCheck;

    enum class ScriptBucket { latin, greek, cyrillic };

    struct InitialBucket {
        ScriptBucket script = ScriptBucket::latin;
        // "c/k/q", "s/z" or the word's first character.
        std::string value;
        bool operator==(const InitialBucket&) const = default;
    };
    struct InitialBucketHash {
        std::size_t operator()(const InitialBucket& bucket) const noexcept {
            return std::hash<std::string>{}(bucket.value) * 3 + static_cast<std::size_t>(bucket.script);
        }
    };

    // One single-word spelling of a vocabulary entry with its matching keys.
    struct Entry {
        // The entry as the list spells it: the text that replaces a word.
        std::string canonical;
        // The matching form of the entry, or of its spoken form.
        std::string normalized;
        std::string pronunciationKey;
        std::string consonantKey;
        std::vector<Character> characters;
        std::set<std::string> bigrams;
        int length = 0;
        std::optional<ScriptBucket> script;
        bool operator==(const Entry&) const = default;
    };

    struct PhraseEntry {
        std::string canonical;
        // Finds the entry between non-word characters, letter case ignored.
        platform::unicode::RegularExpression expression;
    };

    struct RankedEntry {
        Entry entry;
        int fastScore = 0;
    };

    struct Candidate {
        Entry entry;
        double score = 0;
    };

    struct Replacement {
        // UTF-16 units of the transcript.
        platform::unicode::Utf16Range range;
        std::string value;
        bool operator==(const Replacement&) const = default;
    };

    struct MultiPartSpelling {
        std::string canonical;
        std::vector<std::string> parts;
        bool operator==(const MultiPartSpelling&) const = default;
    };

    struct CompiledVocabulary {
        std::unordered_map<std::string, std::vector<Entry>> exactEntries;
        std::unordered_map<InitialBucket, std::vector<Entry>, InitialBucketHash> fuzzyEntries;
        // Longest canonical first.
        std::vector<PhraseEntry> phraseEntries;
        std::unordered_map<std::string, std::vector<Entry>> soundEntries;
        std::unordered_map<std::string, std::vector<Entry>> hintExactEntries;
        // "n:" + joined normalised parts, or "s:" + a multi-part sound key.
        std::unordered_map<std::string, std::set<std::string>> multiPartIndex;
        std::vector<MultiPartSpelling> multiPartSpellings;
        int maximumMultiPartTokens = 0;
    };

    // --- compiled vocabulary and matching keys -------------------------

    static CompiledVocabulary compile(const std::vector<std::string>& vocabulary,
                                      const CustomVocabulary::Pronunciations& pronunciations,
                                      const platform::foundation::Locale& normalizationLocale);

    // Composed, folded without regard to case, accents and width, lower-cased
    // under `locale`, ß/æ/œ/ø/ł spelled out, and only letters, marks and
    // numbers kept; nothing when nothing is left.
    static std::optional<std::string> normalizedWord(std::string_view word, const platform::foundation::Locale& locale);
    static std::optional<ScriptBucket> scriptBucket(std::string_view word);
    static std::optional<InitialBucket> initialBucket(std::string_view word, ScriptBucket script);
    static std::string pronunciationKey(std::string_view word);
    static std::string consonantKey(std::string_view word);
    static std::string soundKey(std::string_view word);
    static std::string vowelRunKey(std::string_view word);
    static std::string properNameSoundKey(std::string_view word);
    // The sound keys of a vocabulary word and of its umlaut spellings.
    static std::set<std::string> soundKeys(std::string_view written, std::string_view normalized);
    static std::set<std::string> multiPartSoundKeys(const std::vector<std::string>& parts);
    static std::set<std::string> bigrams(const std::vector<Character>& characters);
    static std::optional<std::vector<std::string>>
    multiPartNormalizedParts(std::string_view spelling, const platform::foundation::Locale& normalizationLocale);

    // The characters of a text, each composed.
    static std::vector<Character> characters(std::string_view text);
    // The entry record of one matching form with all its keys.
    static Entry makeEntry(std::string canonical, std::string normalized);

    // --- edit distances and candidate scores --------------------------

    // Restricted Damerau-Levenshtein (optimal string alignment).
    static int damerauLevenshteinDistance(const std::vector<Character>& a, const std::vector<Character>& b);
    // The same alignment with cheaper doubled vowels, silent final e and
    // similar-sounding substitutions.
    static double weightedDamerauLevenshteinDistance(const std::vector<Character>& a, const std::vector<Character>& b);
    static double deletionCost(const std::vector<Character>& characters, std::size_t index);
    static double substitutionCost(std::string_view x, std::string_view y);
    static std::optional<Candidate>
    distanceCandidate(std::string_view source, const std::vector<Character>& sourceCharacters, const Entry& target);
    static int matchingPrefixLength(std::string_view a, std::string_view b);
    // The best canonical spelling, when no other one scores within 0.06.
    static std::optional<std::string> uniqueBestCanonical(const std::vector<Candidate>& candidates);
    static bool initialCharactersAreCompatible(std::string_view a, std::string_view b, ScriptBucket script);
    // Whether `source` is the entry with a grammatical ending added.
    static bool looksLikeEndingVariantOfEntry(std::string_view source, const Entry& target);
    static std::optional<double> spokenVariantScore(std::string_view source, std::string_view sourceOriginal,
                                                    const Entry& target);
    static std::optional<double> repeatedEndingTruncationScore(std::string_view source, std::string_view sourceOriginal,
                                                               const Entry& target);

    // --- the correction pass -------------------------------------------

    // The text with misheard spans spelled as vocabulary entries; addresses,
    // paths, mentions and hashtags, and everything outside the replaced
    // spans, stay byte for byte. Never fails.
    std::string correct(std::string_view text, const std::vector<std::string>& vocabulary,
                        const std::optional<std::string>& languageIdentifier,
                        const CustomVocabulary::Pronunciations& pronunciations) const;

    // --- single-word and multi-word searches ----------------------------

    // The spell checker's answer, asked once per language and composed word.
    SpellingWordStatus cachedStatus(std::string_view word, const std::optional<std::string>& languageIdentifier,
                                    KnownWordCache& knownWordCache) const;
    // The entry that one word of the transcript stands for.
    std::optional<std::string> bestReplacement(std::string_view word, const CompiledVocabulary& vocabulary,
                                               const platform::foundation::Locale& normalizationLocale,
                                               const std::optional<std::string>& languageIdentifier,
                                               KnownWordCache& knownWordCache) const;
    // A hyphenated word corrected piece by piece.
    std::optional<std::string> hyphenatedPartsReplacement(std::string_view word, const CompiledVocabulary& vocabulary,
                                                          const platform::foundation::Locale& normalizationLocale,
                                                          const std::optional<std::string>& languageIdentifier,
                                                          KnownWordCache& knownWordCache) const;
    // A single-word entry heard as two or three words.
    std::optional<std::string> bestSplitReplacement(const std::vector<std::string>& words,
                                                    const CompiledVocabulary& vocabulary,
                                                    const platform::foundation::Locale& normalizationLocale,
                                                    const std::optional<std::string>& languageIdentifier,
                                                    KnownWordCache& knownWordCache) const;
    // An entry of several parts, or one whose spoken form is those words.
    std::optional<std::string> bestMultiPartReplacement(const std::vector<std::string>& words,
                                                        const CompiledVocabulary& vocabulary,
                                                        const platform::foundation::Locale& normalizationLocale,
                                                        const std::optional<std::string>& languageIdentifier,
                                                        KnownWordCache& knownWordCache) const;

    // --- short proper names, boundary spellings and protected matches -

    // Lower-case top-level domain labels that mark a dotted token as a
    // domain name.
    static const std::set<std::string, std::less<>>& commonTopLevelDomains();

    static std::optional<std::string> bestShortProperNameReplacement(std::string_view source,
                                                                     const CompiledVocabulary& vocabulary,
                                                                     const InitialBucket& bucket);
    static std::optional<std::string> bestBoundarySpeechSpellingReplacement(std::string_view source,
                                                                            const CompiledVocabulary& vocabulary,
                                                                            const InitialBucket& bucket);
    static std::optional<double> boundarySpeechSpellingVariantScore(std::string_view source, const Entry& target);
    static bool interiorsMatchWithAtMostOneNasalSubstitution(std::span<const Character> a,
                                                             std::span<const Character> b);
    static std::set<std::string> partAlignedMatches(const std::vector<std::string>& parts,
                                                    const std::vector<SpellingWordStatus>& statuses,
                                                    const CompiledVocabulary& vocabulary);
    // Whether a web address, path or dotted token stays as it is.
    static bool shouldProtectMatchedText(std::string_view text);
    // Whether only white space and line breaks, and at least one unit of it,
    // lie between consecutive ranges of `source` (UTF-16 units).
    static bool separatorsAreWhitespace(const std::vector<platform::unicode::Utf16Range>& matches,
                                        std::u16string_view source);
};

} // namespace velmora
