#pragma once

#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace korvane {

class RaruraVavLexicon;

// Spanish text to the phonemes of the Kokoro Spanish voice, by rule over a
// lexicon: words the lexicon holds are read from it, all others are folded
// to the Spanish alphabet, cut into phone segments and syllables, stressed
// and written out, and allophone rules run within and across words. No
// state: the tables are built once on first use, so any thread may call any
// function. Never fails.
struct SpanishG2P {
    enum class SegmentKind { consonant, vowel, glide };

    struct Segment {
        // One phone symbol; empty for a silent h inside a word.
        std::string phone;
        SegmentKind kind = SegmentKind::consonant;
        // The letter carried a written accent.
        bool accented = false;
        bool operator==(const Segment&) const = default;
    };

    // Positions into the word's segment list, in increasing order.
    struct Syllable {
        std::vector<int> onset;
        std::vector<int> nucleus;
        std::vector<int> coda;
        bool operator==(const Syllable&) const = default;
    };

    // How strongly a word as a whole is stressed in its sentence.
    enum class Stress { primary, secondary, none };

    struct Token {
        std::string text;
        bool isWord = false;
        bool operator==(const Token&) const = default;
    };

    // --- letters, segments and syllables ----------------------------------
    static const std::set<std::string, std::less<>>& spanishLetters();
    static const std::set<std::string, std::less<>>& vowelLetters();
    static const std::set<std::string, std::less<>>& onsetClusters();

    // A lower-case word with every character outside the Spanish alphabet
    // reduced to its base letter, or dropped when it has none there.
    static std::string foldForeign(std::string_view word);
    static std::string stripAccent(std::string_view character);
    static std::vector<Segment> segment(const std::vector<std::string>& characters);
    // Settles which glides are vowels (in place) and groups the segments;
    // nothing when the word has no vowel or glide.
    static std::optional<std::vector<Syllable>> syllabify(std::vector<Segment>& segments);

    // --- word pronunciation, stress and allophones ------------------------
    static const std::map<std::string, std::string, std::less<>>& fallingDiphthongs();
    static const std::set<char32_t>& nasals();
    static const std::set<char32_t>& vocalicPhones();

    static std::string phonemizeWord(std::string_view word, Stress stress);
    static int stressedSyllable(std::string_view word, const std::vector<Segment>& segments,
                                const std::vector<Syllable>& syllables);
    // The nucleus written out: what comes before the stress mark (rising
    // glides) and the rest (the main vowel and any falling glide).
    static std::pair<std::string, std::string> nucleus(const Syllable& syllable, const std::vector<Segment>& segments);
    // `previous` is the last phone of the word before, absent after a pause
    // or at the start.
    static std::string applyAllophones(std::string_view phonemes, std::optional<char32_t> previous,
                                       bool firstPhoneOnly);

    // --- the front end -----------------------------------------------------
    static const std::set<std::string, std::less<>>& unstressedWords();
    static const std::set<std::string, std::less<>>& secondaryWords();
    static const std::set<std::string, std::less<>>& pauseMarks();
    static const std::set<std::string, std::less<>>& attachLeft();
    static const std::set<std::string, std::less<>>& attachRight();
    static const std::map<std::string, std::string, std::less<>>& letterNames();

    static std::string phonemize(std::string_view text, const RaruraVavLexicon& lexicon);
    static std::vector<Token> tokenize(std::string_view text);
    static bool isAcronym(std::string_view token);
    static std::string spell(std::string_view word);

private:
    using Part = std::pair<bool, std::string>; // (is a word, text)
    static std::string join(const std::vector<Part>& parts);
    static std::string stripStress(std::string_view text);
};

} // namespace korvane
