/*
 * Reduces words to normalised forms and to keys that are equal when words are spelt or sound
 * alike. Words go through normalizedWord first, because the key functions recognise only plain
 * lower-case letters. Each key blurs different things, so keys are comparable only when the same
 * function made both. makeEntry computes the keys of a vocabulary entry once, so that a search has
 * to compute only those of the heard word.
 */
#include "Velmora/Cleanup/CustomVocabularyCorrector.h"

#include "platform/unicode/UnicodeText.h"
#include "Velmora/Cleanup/CustomVocabularyCorrectorSupport.h"

#include <array>
#include <utility>

namespace velmora {

using correctorsupport::isVowel;

namespace {

namespace unicode = platform::unicode;
using Character = CustomVocabularyCorrector::Character;
using ScriptBucket = CustomVocabularyCorrector::ScriptBucket;

// The keys that skip or merge vowels count y among them; soundKey turns y into i instead.
bool isVowelOrY(std::string_view c) {
    return isVowel(c) || c == "y";
}

std::string concatenated(const std::vector<std::string>& pieces) {
    std::string text;
    for (const std::string& piece : pieces) text += piece;
    return text;
}

// The search resumes after the inserted text, so a replacement is never replaced again. The
// pattern must not be empty, or the loop would not end.
void replaceAll(std::string& text, std::string_view pattern, std::string_view replacement) {
    std::size_t position = 0;
    while ((position = text.find(pattern, position)) != std::string::npos) {
        text.replace(position, pattern.size(), replacement);
        position += replacement.size();
    }
}

// Drops a final "e" from keys of 5 or more characters: it is mostly silent.
void dropSilentFinalE(std::vector<std::string>& key) {
    // The length is that of the key, after letters were merged. For "lotte" pronunciationKey keeps
    // both t and drops the e, giving "lott", while soundKey has only four characters left and
    // gives "lote".
    if (key.size() >= 5 && key.back() == "e") key.pop_back();
}

// Both ends of a range are inclusive. A scalar in none of them, such as a digit, a hyphen or a
// lone combining accent, has no bucket.
std::optional<ScriptBucket> bucketOf(char32_t scalar) {
    struct Range {
        char32_t first;
        char32_t last;
        ScriptBucket bucket;
    };
    static constexpr std::array<Range, 15> ranges = {{
        {0x0041, 0x005A, ScriptBucket::latin},
        {0x0061, 0x007A, ScriptBucket::latin},
        {0x00C0, 0x024F, ScriptBucket::latin},
        {0x1E00, 0x1EFF, ScriptBucket::latin},
        {0x2C60, 0x2C7F, ScriptBucket::latin},
        {0xA720, 0xA7FF, ScriptBucket::latin},
        {0xAB30, 0xAB6F, ScriptBucket::latin},
        {0xFF21, 0xFF3A, ScriptBucket::latin},
        {0xFF41, 0xFF5A, ScriptBucket::latin},
        {0x0370, 0x03FF, ScriptBucket::greek},
        {0x1F00, 0x1FFF, ScriptBucket::greek},
        {0x0400, 0x052F, ScriptBucket::cyrillic},
        {0x1C80, 0x1C8F, ScriptBucket::cyrillic},
        {0x2DE0, 0x2DFF, ScriptBucket::cyrillic},
        {0xA640, 0xA69F, ScriptBucket::cyrillic},
    }};
    for (const Range& range : ranges) {
        if (scalar >= range.first && scalar <= range.last) return range.bucket;
    }
    return std::nullopt;
}

} // namespace

// Lengths, indexes and distances in this class count these clusters, not bytes. Composing them
// lets a letter with an accent compare equal as plain text however it was encoded.
std::vector<Character> CustomVocabularyCorrector::characters(std::string_view text) {
    std::vector<Character> clusters = unicode::graphemeClusters(text);
    for (Character& cluster : clusters) {
        // A cluster of one byte is ASCII and has nothing to compose.
        if (cluster.size() > 1) cluster = unicode::normalized(cluster, unicode::NormalizationForm::nfc);
    }
    return clusters;
}

// The order matters: marks and case are folded first, then the letters that folding may leave
// whole are spelt out, and only then is everything but letters and digits removed. "O'Neil"
// becomes "oneil" and "Straße" becomes "strasse".
std::optional<std::string> CustomVocabularyCorrector::normalizedWord(std::string_view word,
                                                                     const platform::foundation::Locale& locale) {
    const std::string composed = unicode::normalized(word, unicode::NormalizationForm::nfc);
    const std::string folded =
        unicode::folded(composed, {.caseInsensitive = true, .diacriticInsensitive = true, .widthInsensitive = true});
    std::string lower = locale.lowercased(folded);
    static constexpr std::array<std::pair<std::string_view, std::string_view>, 5> spelledOut = {{
        {"\u00DF", "ss"},
        {"\u00E6", "ae"},
        {"\u0153", "oe"},
        {"\u00F8", "o"},
        {"\u0142", "l"},
    }};
    // Runs after lower-casing, since the table lists only small letters.
    for (const auto& [letter, spelling] : spelledOut) replaceAll(lower, letter, spelling);
    std::u32string kept;
    for (char32_t scalar : unicode::unicodeScalars(lower)) {
        if (unicode::isAlphanumeric(scalar)) kept.push_back(scalar);
    }
    // A returned form is therefore never empty.
    if (kept.empty()) return std::nullopt;
    return unicode::fromScalars(kept);
}

// Gives a script only if all scalars belong to the same one. A digit, a scalar outside the known
// ranges, a mix such as Latin with Cyrillic, or an empty word gives nothing.
std::optional<ScriptBucket> CustomVocabularyCorrector::scriptBucket(std::string_view word) {
    std::optional<ScriptBucket> common;
    for (char32_t scalar : unicode::unicodeScalars(word)) {
        if (unicode::isDecimalDigit(scalar)) return std::nullopt;
        std::optional<ScriptBucket> bucket = bucketOf(scalar);
        if (!bucket || (common && *common != *bucket)) return std::nullopt;
        common = bucket;
    }
    return common;
}

// Latin initials that are easily confused share one bucket, so "casper" and "kasper" are looked up
// in the same place. boundarySpeechSpellingVariantScore depends on the s/z group, because it pairs
// a source in s with an entry in z.
std::optional<CustomVocabularyCorrector::InitialBucket> CustomVocabularyCorrector::initialBucket(std::string_view word,
                                                                                                 ScriptBucket script) {
    if (word.empty()) return std::nullopt;
    std::string first = unicode::normalized(unicode::firstGraphemeCluster(word), unicode::NormalizationForm::nfc);
    if (script == ScriptBucket::latin) {
        if (first == "c" || first == "k" || first == "q") return InitialBucket{script, "c/k/q"};
        if (first == "s" || first == "z") return InitialBucket{script, "s/z"};
    }
    return InitialBucket{script, std::move(first)};
}

// Keeps doubled consonants and the difference between c and k, so it is stricter than soundKey.
// "quaade" becomes "kuade" once q is k and the double a is merged, then "kuad" without the final
// e.
std::string CustomVocabularyCorrector::pronunciationKey(std::string_view word) {
    std::vector<std::string> key;
    for (Character& c : characters(word)) {
        if (c == "q") c = "k";
        if (!key.empty() && key.back() == c && isVowel(c)) continue;
        key.push_back(std::move(c));
    }
    dropSilentFinalE(key);
    return concatenated(key);
}

// A vowel does not reset the last consonant, so equal consonants merge even across vowels: "lola"
// gives "l" and "quack" gives "k". A word of vowels alone gives an empty key, which callers have
// to check for.
std::string CustomVocabularyCorrector::consonantKey(std::string_view word) {
    std::string key;
    std::string last;
    bool emitted = false;
    for (Character& c : characters(word)) {
        if (isVowelOrY(c)) continue;
        if (c == "c" || c == "q") c = "k";
        if (c == "w") c = "v";
        if (emitted && c == last) continue;
        key += c;
        last = std::move(c);
        emitted = true;
    }
    return key;
}

// The loosest of the keys: it merges the spellings of one sound, then any equal neighbours.
// "tschechow" becomes "SeSow" by the rules and "SeSof" by the letter mapping.
std::string CustomVocabularyCorrector::soundKey(std::string_view word) {
    std::string replaced(word);
    // Longer patterns come first. If "ch" ran before "sch", an s would be left in front of the S.
    // The capital S cannot clash with a real letter, as the input is lower case.
    static constexpr std::array<std::pair<std::string_view, std::string_view>, 7> rules = {{
        {"tsch", "S"},
        {"sch", "S"},
        {"tch", "S"},
        {"ch", "S"},
        {"sh", "S"},
        {"ph", "f"},
        {"ck", "k"},
    }};
    for (const auto& [pattern, replacement] : rules) replaceAll(replaced, pattern, replacement);

    const std::vector<Character> input = characters(replaced);
    std::vector<std::string> key;
    for (std::size_t index = 0; index < input.size(); ++index) {
        std::string mapped = input[index];
        if (mapped == "c" || mapped == "k" || mapped == "q") {
            mapped = "k";
        } else if (mapped == "v" || mapped == "w" || mapped == "f") {
            mapped = "f";
        } else if (mapped == "y") {
            mapped = "i";
        } else if (mapped == "h" && !key.empty() && isVowel(key.back())) {
            // A lengthening h after a vowel is silent; before a vowel it is heard.
            const bool vowelFollows = index + 1 < input.size() && isVowel(input[index + 1]);
            if (!vowelFollows) continue;
        }
        // Compares after mapping, so different letters of one sound merge too, such as v next to
        // w.
        if (!key.empty() && key.back() == mapped) continue;
        key.push_back(std::move(mapped));
    }
    dropSilentFinalE(key);
    return concatenated(key);
}

// Keeps where the vowels are but not which they are: "meyer" and "maier" both give "m*r". Unlike
// in consonantKey, a vowel separates equal consonants, so "lola" gives "l*l*".
std::string CustomVocabularyCorrector::vowelRunKey(std::string_view word) {
    std::string key;
    std::string lastConsonant;
    bool previousWasVowel = false;
    bool lastWasConsonant = false;
    for (Character& c : characters(word)) {
        if (isVowelOrY(c)) {
            if (!previousWasVowel) key += "*";
            previousWasVowel = true;
            lastWasConsonant = false;
            continue;
        }
        previousWasVowel = false;
        if (c == "c" || c == "q") c = "k";
        if (c == "w") c = "v";
        if (lastWasConsonant && c == lastConsonant) continue;
        key += c;
        lastConsonant = std::move(c);
        lastWasConsonant = true;
    }
    return key;
}

// Adds two equalities to pronunciationKey, w with v and a final g with k, so "ludwig" and "ludvik"
// agree. The final e is already gone here, so a g in front of it counts as final too.
std::string CustomVocabularyCorrector::properNameSoundKey(std::string_view word) {
    std::string key = pronunciationKey(word);
    for (char& c : key) {
        if (c == 'w') c = 'v';
    }
    if (!key.empty() && key.back() == 'g') key.back() = 'k';
    return key;
}

// An umlaut may be heard as either of two plain vowels, so both readings get a key. "Müller" gives
// "muler" and "miler"; "Mueller" gives these as well as "mueler", so the two spellings meet. The
// written form is needed because the normalised one has lost its umlauts.
std::set<std::string> CustomVocabularyCorrector::soundKeys(std::string_view written, std::string_view normalized) {
    std::set<std::string> keys{soundKey(normalized)};
    // Composing makes an umlaut typed as letter plus mark match the single-character patterns.
    const std::string lower = unicode::lowercased(unicode::normalized(written, unicode::NormalizationForm::nfc));
    struct Variant {
        std::string_view pattern;
        std::array<std::string_view, 2> replacements;
    };
    static constexpr std::array<Variant, 6> variants = {{
        {"\u00E4", {"a", "e"}},
        {"\u00F6", {"o", "e"}},
        {"\u00FC", {"u", "i"}},
        {"ae", {"a", "e"}},
        {"oe", {"o", "e"}},
        {"ue", {"u", "i"}},
    }};
    // A fixed locale keeps the keys the same whatever language the user has set.
    const platform::foundation::Locale posix("en_US_POSIX");
    for (const Variant& variant : variants) {
        if (lower.find(variant.pattern) == std::string::npos) continue;
        for (std::string_view replacement : variant.replacements) {
            // Each variant starts from the unchanged word, so replacements for different patterns
            // are not combined.
            std::string spelling = lower;
            replaceAll(spelling, variant.pattern, replacement);
            if (std::optional<std::string> form = normalizedWord(spelling, posix)) keys.insert(soundKey(*form));
        }
    }
    return keys;
}

// The two keys differ where parts meet: for "ann" and "nora" the joined word gives "anora", while
// the keys of the parts give "annora". If they agree, the set holds one.
std::set<std::string> CustomVocabularyCorrector::multiPartSoundKeys(const std::vector<std::string>& parts) {
    std::string partKeys;
    for (const std::string& part : parts) partKeys += soundKey(part);
    return {soundKey(concatenated(parts)), partKeys};
}

// Repeated pairs count once, so "anana" gives "an" and "na". Fewer than two characters give an
// empty set; adding 1 to the index avoids subtracting from a size of zero.
std::set<std::string> CustomVocabularyCorrector::bigrams(const std::vector<Character>& characters) {
    std::set<std::string> pairs;
    for (std::size_t index = 0; index + 1 < characters.size(); ++index) {
        pairs.insert(characters[index] + characters[index + 1]);
    }
    return pairs;
}

// Splits at whitespace and hyphens alike, so "North-East Gate" gives "north", "east" and "gate".
// One unsuitable piece rejects the whole spelling.
std::optional<std::vector<std::string>>
CustomVocabularyCorrector::multiPartNormalizedParts(std::string_view spelling,
                                                    const platform::foundation::Locale& normalizationLocale) {
    std::vector<std::string_view> pieces;
    for (std::string_view word : unicode::splitAtWhitespacesAndNewlines(spelling)) {
        std::size_t start = 0;
        while (start <= word.size()) {
            const std::size_t hyphen = word.find('-', start);
            const std::size_t end = hyphen == std::string_view::npos ? word.size() : hyphen;
            if (end > start) pieces.push_back(word.substr(start, end - start));
            if (hyphen == std::string_view::npos) break;
            start = hyphen + 1;
        }
    }
    // Counts the pieces after both splits; empty ones, as from a double hyphen, were never added.
    if (pieces.size() < 2 || pieces.size() > 3) return std::nullopt;
    std::vector<std::string> parts;
    for (std::string_view piece : pieces) {
        for (char32_t scalar : unicode::unicodeScalars(piece)) {
            // Has to look at the raw piece, because normalizedWord would silently drop an
            // apostrophe and accept a digit.
            if (!unicode::isLetterOrMark(scalar)) return std::nullopt;
        }
        std::optional<std::string> part = normalizedWord(piece, normalizationLocale);
        if (!part) return std::nullopt;
        parts.push_back(std::move(*part));
    }
    return parts;
}

// Expects a word that normalizedWord has already treated. The scores rely on length being equal to
// the number of characters.
CustomVocabularyCorrector::Entry CustomVocabularyCorrector::makeEntry(std::string canonical, std::string normalized) {
    Entry entry;
    entry.canonical = std::move(canonical);
    entry.pronunciationKey = pronunciationKey(normalized);
    entry.consonantKey = consonantKey(normalized);
    entry.characters = characters(normalized);
    entry.bigrams = bigrams(entry.characters);
    entry.length = static_cast<int>(entry.characters.size());
    entry.script = scriptBucket(normalized);
    // Moved last, since all the keys above are computed from it.
    entry.normalized = std::move(normalized);
    return entry;
}

} // namespace velmora
