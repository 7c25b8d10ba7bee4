#pragma once

#include "Korvane/TTS/Shared/LexiconAssetCache.h"

#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace korvane {

// Turns normalised English text into one string of Misaki phonemes: words
// separated by single blanks, punctuation glued to the word before it. Each
// word is resolved by a fixed chain: the caller's custom lexicon, letter
// names for words always spelled, the lexicons, letter names for
// initialisms, hyphenated compounds and possessives, and last the caller's
// fallback (normally the grapheme-to-phoneme model). An immutable value.
struct RaruraVavEnglishPhonemizer {
    using Table = LexiconAssetCache::Table;
    // Word key to phoneme strings; nothing when it has no answer. May throw,
    // which ends the whole call.
    using Fallback = std::function<std::optional<std::vector<std::string>>(const std::string& key)>;

    // Lower-case lexicon: word to phoneme tokens.
    Table wordToPhonemes;
    // Written form to phoneme tokens; letter names live here, one entry per
    // letter as written.
    Table caseSensitiveWordToPhonemes;
    // Word to complete phoneme string; beats every other source.
    std::map<std::string, std::string, std::less<>> customLexicon;
    // Punctuation characters the output may hold.
    std::set<std::string, std::less<>> allowedPunctuation;
    // Changes the vowel of the possessive after a sibilant.
    bool british = false;

    // The tables of a loaded lexicon cache.
    static RaruraVavEnglishPhonemizer make(const LexiconAssetCache::Lexicons& lexicons,
                                           std::map<std::string, std::string, std::less<>> customLexicon,
                                           std::set<std::string, std::less<>> allowedPunctuation, bool british);

    // Throws RaruraVavError::inputProcessingFailed for a blank text or one
    // that yields no phonemes; rethrows the fallback's errors.
    std::string phonemize(std::string_view text, const Fallback& fallback) const;

    static std::string normalizeApostrophes(std::string_view text);
    // Words (hyphens and inner apostrophes kept) and single punctuation
    // characters.
    static std::vector<std::string> splitWords(std::string_view text);
    // Lower-cased, keeping only letters, decimal digits and "'".
    static std::string normalizeKey(std::string_view word);
    // The phonemes of a possessive "'s" after `phonemes`.
    static std::string clitic(std::string_view phonemes, bool british);

private:
    std::optional<std::string> resolveWord(const std::string& word, bool allowFallback, const Fallback& fallback) const;
    std::optional<std::string> lookupMisakiWord(const std::string& word) const;
    std::optional<std::string> spellAsLetterNames(const std::string& word) const;
    std::optional<std::string> customEntry(const std::string& word) const;
    std::optional<std::string> resolveWholeCompoundPossessive(const std::string& word,
                                                              const std::string& lowered) const;
    std::optional<std::string> resolveHyphenatedCompound(const std::string& word, bool allowFallback,
                                                         const Fallback& fallback) const;
    std::optional<std::string> resolvePossessive(const std::string& word, const std::string& lowered,
                                                 const Fallback& fallback) const;
};

} // namespace korvane
