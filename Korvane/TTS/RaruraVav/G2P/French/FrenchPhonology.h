#pragma once

#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace korvane {

class RaruraVavLexicon;

// The French text-to-phoneme rules of the Kokoro French voice: phoneme
// classes and stress marks, liaison, mapping of general IPA onto the voice's
// phoneme set, word pronunciation, tokens and phrases, and the whole pass
// from text to one phoneme text. Phoneme texts hold one scalar per segment,
// a nasal vowel as the vowel followed by U+0303, stress marks right before
// the stressed vowel. No state: every table is built once on first use and
// only read afterwards, so any thread may call any function.
struct FrenchPhonology {
    enum class Stress { primary, secondary, unstressed };

    // Where a word's pronunciation came from decides how it is used.
    struct Pronunciation {
        enum class Kind {
            // Already in the voice's phoneme set, possibly stressed.
            lexicon,
            // General IPA still to be mapped; a leading U+02BC marks an
            // aspirated h.
            ipa,
        };
        Kind kind = Kind::lexicon;
        std::string phonemes;
        bool hAspire = false;

        static Pronunciation fromLexicon(std::string phonemes, bool hAspire) {
            return {Kind::lexicon, std::move(phonemes), hAspire};
        }
        static Pronunciation fromIpa(std::string phonemes) { return {Kind::ipa, std::move(phonemes), false}; }
        bool operator==(const Pronunciation&) const = default;
    };
    using Lookup = std::function<std::optional<Pronunciation>(const std::string& word)>;
    using LexiconTest = std::function<bool(const std::string& word)>;

    struct WordPronunciation {
        std::string phonemes;
        bool hAspire = false;
        bool operator==(const WordPronunciation&) const = default;
    };

    struct Token {
        std::string text;
        bool isWord = false;
        bool spaceBefore = false;
        bool operator==(const Token&) const = default;
    };

    struct Phrase {
        std::vector<std::string> words;
        std::string phonemes;
    };

    struct PhraseMatch {
        std::string phonemes;
        std::size_t tokenCount = 0;
        bool operator==(const PhraseMatch&) const = default;
    };

    // What joining glues together: a word's phonemes or a punctuation mark.
    struct Part {
        bool isWord = false;
        std::string text;
        bool spaceBefore = false;
    };

    // --- phoneme classes and stress ---------------------------------------
    static const std::set<char32_t>& vowels();
    // The glides j and w count as consonants.
    static const std::set<char32_t>& consonants();
    // What may stand second in an onset cluster.
    static const std::set<char32_t>& onsetSeconds();

    // The vowel that takes a word's stress: the last one, skipping a single
    // final schwa when a vowel stands before it; -1 without vowels.
    static int lastVowelIndex(const std::u32string& scalars);
    // Puts the level's mark before the stressable vowel; marks already there
    // stay.
    static std::string addStress(std::string_view phonemes, Stress stress);
    static std::string stripStress(std::string_view phonemes);
    // Whether the first scalar after any stress marks is a vowel or a glide.
    static bool startsWithVowel(std::string_view phonemes);

    // --- liaison -----------------------------------------------------------
    static const std::set<std::string, std::less<>>& sLiaisonWords();
    static const std::set<std::string, std::less<>>& voicedFinalS();
    static const std::set<std::string, std::less<>>& tLiaisonWords();
    static const std::set<std::string, std::less<>>& nasalLiaisonWords();

    // The phonemes of `word` with the consonant a liaison makes heard before
    // a vowel, when its spelling calls for one.
    static std::string applyLiaison(std::string_view word, std::string_view phonemes);

    // --- mapping general IPA onto the voice's set --------------------------
    // `word` is the written word in lower case; an empty one disables every
    // rule that reads the spelling.
    static std::string mapToEspeak(std::string_view phonemes, std::string_view word);

    // --- word pronunciation ------------------------------------------------
    static const std::map<std::string, std::string, std::less<>>& citationOverrides();
    static const std::map<std::string, std::string, std::less<>>& letterNames();

    // Citation overrides first, then the lexicon.
    static std::optional<Pronunciation> lookup(const std::string& word, const RaruraVavLexicon& lexicon);
    static WordPronunciation wordPhonemes(const std::string& word, Stress stress, const Lookup& lookup);
    // Whether an all-capital token is read letter by letter.
    static bool isSpelledAcronym(std::string_view token);
    static std::string spell(std::string_view word);

    // --- tokens, phrases and joining ---------------------------------------
    static const std::vector<Phrase>& phrases();
    static const std::set<std::string, std::less<>>& pauseMarks();

    static std::vector<Token> tokenize(std::string_view text);
    static std::optional<PhraseMatch> matchPhrase(const std::vector<Token>& tokens, std::size_t start);

    // --- the whole pass ------------------------------------------------------
    static const std::map<std::string, std::string, std::less<>>& elisionPrefixes();
    static const std::set<std::string, std::less<>>& unstressedWords();
    static const std::set<std::string, std::less<>>& secondaryWords();
    static const std::set<std::string, std::less<>>& unstressedClitics();
    static const std::map<std::string, std::string, std::less<>>& reducedClitics();

    // Never fails. The two functions are called only while words are
    // pronounced, in the order of the tokens.
    static std::string phonemize(std::string_view text, const LexiconTest& isLexiconEntry, const Lookup& lookup);

private:
    static std::vector<std::string> allMatches(std::string_view text, std::string_view pattern);
    static std::string join(const std::vector<Part>& parts);
};

} // namespace korvane
