/*
 * Measures how far a heard word is from an entry and turns this into a score, where lower is
 * better and no value means no match. The plain distance counts edits and serves as a first limit;
 * the weighted one charges less for letters that are often confused. Special rules give fixed low
 * scores to typical mishearings of names, for which they also need the word as written, since the
 * normalised form has lost its capitals. uniqueBestCanonical finally picks a name from the scored
 * candidates, or none if the result is not clear.
 */
#include "Velmora/Cleanup/CustomVocabularyCorrector.h"

#include "platform/unicode/UnicodeText.h"
#include "Velmora/Cleanup/CustomVocabularyCorrectorSupport.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdlib>
#include <map>

namespace velmora {

using correctorsupport::beginsUpperCase;
using correctorsupport::isVowel;

namespace {

namespace unicode = platform::unicode;
using Character = CustomVocabularyCorrector::Character;
using Corrector = CustomVocabularyCorrector;

// Both texts are matching forms or keys, so characters compare as text.
bool startsWith(const std::vector<Character>& text, const std::vector<Character>& prefix) {
    // The sizes are compared first because std::equal reads as many characters of the text as the
    // prefix has. An empty prefix matches any text.
    return prefix.size() <= text.size() && std::equal(prefix.begin(), prefix.end(), text.begin());
}

// Empty text passes, so callers must rule it out themselves where it matters.
bool consistsOfLettersAndMarks(std::string_view text) {
    for (char32_t scalar : unicode::unicodeScalars(text)) {
        if (!unicode::isLetterOrMark(scalar)) return false;
    }
    return true;
}

// The ending of a longer spoken form that makes it a different word rather
// than a stretched-out name.
bool isWordEnding(std::string_view rest) {
    static constexpr std::array<std::string_view, 19> endings = {
        "able",   "end", "ende",  "enden", "ern", "ers",  "est",  "ing",  "isch", "ische",
        "ischen", "ism", "ismus", "ist",   "ive", "lich", "ment", "ness", "ung"};
    // The whole rest has to equal an ending; one that merely finishes with it does not count.
    return std::find(endings.begin(), endings.end(), rest) != endings.end();
}

std::string joinedCharacters(std::vector<Character>::const_iterator first, std::vector<Character>::const_iterator last) {
    std::string text;
    for (; first != last; ++first) text += *first;
    return text;
}

} // namespace

// Counts insertions, deletions, substitutions and swaps of neighbours at 1 each. A swapped pair
// cannot be edited again, so "ca" to "abc" costs 3. Cell (i, j) of the flat table holds the
// distance between the first i characters of a and the first j of b.
int CustomVocabularyCorrector::damerauLevenshteinDistance(const std::vector<Character>& a,
                                                          const std::vector<Character>& b) {
    if (a.empty()) return static_cast<int>(b.size());
    if (b.empty()) return static_cast<int>(a.size());
    const std::size_t columns = b.size() + 1;
    std::vector<int> d((a.size() + 1) * columns);
    auto at = [&](std::size_t i, std::size_t j) -> int& { return d[i * columns + j]; };
    for (std::size_t i = 0; i <= a.size(); ++i) at(i, 0) = static_cast<int>(i);
    for (std::size_t j = 0; j <= b.size(); ++j) at(0, j) = static_cast<int>(j);
    for (std::size_t i = 1; i <= a.size(); ++i) {
        for (std::size_t j = 1; j <= b.size(); ++j) {
            const int substitution = a[i - 1] == b[j - 1] ? 0 : 1;
            at(i, j) = std::min({at(i - 1, j) + 1, at(i, j - 1) + 1, at(i - 1, j - 1) + substitution});
            // The swap looks two rows and two columns back, so it needs two characters on both
            // sides.
            if (i > 1 && j > 1 && a[i - 1] == b[j - 2] && a[i - 2] == b[j - 1]) {
                at(i, j) = std::min(at(i, j), at(i - 2, j - 2) + 1);
            }
        }
    }
    return at(a.size(), b.size());
}

// Prices the loss of one character by its surroundings. The weighted distance also uses it for
// insertions, by asking about the other word.
double CustomVocabularyCorrector::deletionCost(const std::vector<Character>& characters, std::size_t index) {
    const Character& c = characters[index];
    if (isVowel(c)) {
        const bool doubledBefore = index > 0 && characters[index - 1] == c;
        const bool doubledAfter = index + 1 < characters.size() && characters[index + 1] == c;
        // Tested before the final e, so the last e of "allee" costs 0.35 and not 0.45.
        if (doubledBefore || doubledAfter) return 0.35;
    }
    if (c == "e" && index + 1 == characters.size() && characters.size() >= 5) return 0.45;
    return 1.0;
}

// The order of the arguments does not matter. Only listed pairs are cheap: c and q are each close
// to k, but changing one into the other costs the full 1.0.
double CustomVocabularyCorrector::substitutionCost(std::string_view x, std::string_view y) {
    if (x == y) return 0.0;
    auto pair = [&](std::string_view first, std::string_view second) {
        return (x == first && y == second) || (x == second && y == first);
    };
    if (pair("q", "k")) return 0.2;
    if (pair("c", "k") || pair("v", "w") || pair("i", "y")) return 0.35;
    if (pair("s", "z") || pair("f", "v") || pair("m", "n")) return 0.45;
    return 1.0;
}

// Follows the same table scheme as damerauLevenshteinDistance, with costs that depend on the
// letters and a swap at 0.6. "casper" to "kasper" costs 0.35 instead of 1.
double CustomVocabularyCorrector::weightedDamerauLevenshteinDistance(const std::vector<Character>& a,
                                                                     const std::vector<Character>& b) {
    // With one side empty, the cost is that of losing every character of the other; two empty
    // words cost 0.
    if (a.empty() || b.empty()) {
        const std::vector<Character>& rest = a.empty() ? b : a;
        double sum = 0;
        for (std::size_t index = 0; index < rest.size(); ++index) sum += deletionCost(rest, index);
        return sum;
    }
    const std::size_t columns = b.size() + 1;
    std::vector<double> d((a.size() + 1) * columns);
    auto at = [&](std::size_t i, std::size_t j) -> double& { return d[i * columns + j]; };
    // The borders are running sums, because a deletion does not cost the same at every position.
    for (std::size_t i = 0; i < a.size(); ++i) at(i + 1, 0) = at(i, 0) + deletionCost(a, i);
    for (std::size_t j = 0; j < b.size(); ++j) at(0, j + 1) = at(0, j) + deletionCost(b, j);
    for (std::size_t i = 1; i <= a.size(); ++i) {
        for (std::size_t j = 1; j <= b.size(); ++j) {
            at(i, j) = std::min({at(i - 1, j) + deletionCost(a, i - 1), at(i, j - 1) + deletionCost(b, j - 1),
                                 at(i - 1, j - 1) + substitutionCost(a[i - 1], b[j - 1])});
            if (i > 1 && j > 1 && a[i - 1] == b[j - 2] && a[i - 2] == b[j - 1]) {
                at(i, j) = std::min(at(i, j), at(i - 2, j - 2) + 0.6);
            }
        }
    }
    return at(a.size(), b.size());
}

// Two limits apply: the number of edits, then the weighted cost per character. "casper" for
// "kasper" has one edit and 0.35 / 6, about 0.058, and passes; "kaspar" for "kasper" has 1 / 6,
// about 0.167, and fails at 0.16.
std::optional<CustomVocabularyCorrector::Candidate>
CustomVocabularyCorrector::distanceCandidate(std::string_view source, const std::vector<Character>& sourceCharacters,
                                             const Entry& target) {
    const int distance = damerauLevenshteinDistance(sourceCharacters, target.characters);
    const int longer = std::max(static_cast<int>(sourceCharacters.size()), target.length);
    // Two empty words have nothing to compare and would divide by zero below.
    if (longer == 0) return std::nullopt;
    const int allowance = static_cast<int>(std::floor(0.34 * longer));
    // Two edits are allowed at any length. The share of 0.34 takes over from nine characters,
    // where it first gives three.
    if (distance > std::max(2, allowance)) return std::nullopt;
    const double weighted = weightedDamerauLevenshteinDistance(sourceCharacters, target.characters) / longer;
    const double threshold = longer < 8 ? 0.16 : (longer < 12 ? 0.18 : 0.20);
    // Words that do not begin with the same two characters have to be closer by 0.04, so "casper"
    // above is measured against 0.12.
    const double limit = matchingPrefixLength(source, target.normalized) >= 2 ? threshold : threshold - 0.04;
    if (weighted > limit) return std::nullopt;
    return Candidate{target, weighted};
}

// Counts characters, not bytes, and stops at the end of the shorter word.
int CustomVocabularyCorrector::matchingPrefixLength(std::string_view a, std::string_view b) {
    const std::vector<Character> left = characters(a);
    const std::vector<Character> right = characters(b);
    const auto mismatch = std::mismatch(left.begin(), left.end(), right.begin(), right.end());
    return static_cast<int>(mismatch.first - left.begin());
}

// The best name must lead the second by at least 0.06. Scores of 0.05 and 0.12 give the first
// name, while 0.05 and 0.10 give nothing, since guessing between close names could put in the
// wrong one.
std::optional<std::string> CustomVocabularyCorrector::uniqueBestCanonical(const std::vector<Candidate>& candidates) {
    std::map<std::string, double> best;
    for (const Candidate& candidate : candidates) {
        auto [position, inserted] = best.emplace(candidate.entry.canonical, candidate.score);
        // Candidates with the same canonical text are merged to their lowest score; kept apart,
        // they would tie and block their own name.
        if (!inserted) position->second = std::min(position->second, candidate.score);
    }
    std::vector<std::pair<double, std::string>> ranked;
    for (const auto& [canonical, score] : best) ranked.emplace_back(score, canonical);
    std::sort(ranked.begin(), ranked.end());
    if (ranked.empty()) return std::nullopt;
    if (ranked.size() > 1 && ranked[1].first - ranked[0].first < 0.06) return std::nullopt;
    return ranked[0].second;
}

// Accepts the same first letter or, in Latin script, any two of c, k and q. Unlike initialBucket
// it does not join s and z. An empty word is compatible with nothing.
bool CustomVocabularyCorrector::initialCharactersAreCompatible(std::string_view a, std::string_view b,
                                                               ScriptBucket script) {
    if (a.empty() || b.empty()) return false;
    const std::string first(unicode::firstGraphemeCluster(a));
    const std::string second(unicode::firstGraphemeCluster(b));
    // These clusters are taken as they are, without composing, so plain text comparison could miss
    // equal letters.
    if (unicode::canonicallyEquivalent(first, second)) return true;
    auto isHardC = [](std::string_view c) { return c == "c" || c == "k" || c == "q"; };
    return script == ScriptBucket::latin && isHardC(first) && isHardC(second);
}

// Recognises an entry with a grammatical ending, such as "kaspers" for "Kasper". Every ending is
// tried, because a word in "en" may also fit with only its "n" removed.
bool CustomVocabularyCorrector::looksLikeEndingVariantOfEntry(std::string_view source, const Entry& target) {
    const std::vector<Character> sourceCharacters = characters(source);
    static constexpr std::array<std::string_view, 6> endings = {"es", "en", "er", "e", "n", "s"};
    for (std::string_view ending : endings) {
        const std::size_t endingLength = ending.size(); // endings are ASCII
        // Something has to remain as a stem.
        if (sourceCharacters.size() <= endingLength) continue;
        const auto stemEnd = sourceCharacters.end() - static_cast<std::ptrdiff_t>(endingLength);
        if (joinedCharacters(stemEnd, sourceCharacters.end()) != ending) continue;
        const auto stemLength = static_cast<int>(sourceCharacters.size() - endingLength);
        // The stem may lack one character of the entry, since a silent final e can vanish before
        // the ending: "lotten" without "en" leaves "lott", which has the same key as "lotte".
        if (stemLength < target.length - 1) continue;
        if (pronunciationKey(joinedCharacters(sourceCharacters.begin(), stemEnd)) == target.pronunciationKey) return true;
    }
    return false;
}

// Tries its rules in order and returns the score of the first that fits, so a later rule sees only
// what the earlier ones passed over. Both words must begin with a capital, which limits the rules
// to names and words written like them.
std::optional<double> CustomVocabularyCorrector::spokenVariantScore(std::string_view source,
                                                                    std::string_view sourceOriginal,
                                                                    const Entry& target) {
    if (!beginsUpperCase(sourceOriginal) || !beginsUpperCase(target.canonical)) return std::nullopt;
    if (!consistsOfLettersAndMarks(sourceOriginal)) return std::nullopt;

    const std::vector<Character> sourceCharacters = characters(source);
    const int n = static_cast<int>(sourceCharacters.size());
    const int t = target.length;
    const int distance = damerauLevenshteinDistance(sourceCharacters, target.characters);
    const std::string consonants = consonantKey(source);

    // Comes before all the rules, as they would otherwise turn "Kaspers" into "Kasper" and lose
    // the ending.
    if (looksLikeEndingVariantOfEntry(source, target)) return std::nullopt;

    // The recogniser put extra letters after the first one ("Saat" for "Staat").
    if (n >= 4 && n <= 8 && (t - n == 1 || t - n == 2) && !sourceCharacters.empty() &&
        sourceCharacters.front() == target.characters.front() &&
        std::equal(sourceCharacters.begin() + 1, sourceCharacters.end(), target.characters.end() - (n - 1))) {
        // Here the entry is one or two characters longer, and the surplus sits right after its
        // first letter: "saat" has n 4, "staat" has t 5, and both end in "aat".
        return 0.06;
    }

    if (t < 4) return std::nullopt;
    const int prefix = matchingPrefixLength(source, target.normalized);
    // "ludwig" for "Ludvik" fits: the first three characters agree and both have the key "ludvik".
    if (t >= 5 && t <= 12 && std::abs(n - t) <= 2 && prefix >= 3 &&
        properNameSoundKey(source) == properNameSoundKey(target.normalized)) {
        return 0.05;
    }

    if (t <= 8) {
        // The consonants must agree and the vowels must stand in the same places. "maier" for
        // "Meyer" has distance 2, a share of 2 / 5 that just meets 0.4, and score 0.09.
        if (n >= 4 && n <= t + 2 && distance <= 2 && static_cast<double>(distance) / std::max(n, t) <= 0.4 &&
            vowelRunKey(source) == vowelRunKey(target.normalized) && consonants == target.consonantKey &&
            !consonants.empty()) {
            return 0.07 + 0.01 * distance;
        }
        // Entries of four characters end here; those of five to eight may still match a longer
        // spoken form.
        if (t < 5) return std::nullopt;
    }

    // A spoken form longer than the entry.
    const std::vector<Character> targetConsonants = characters(target.consonantKey);
    // The source must be one to four characters longer. With fewer than three consonants the entry
    // would give the comparison below too little to hold on to.
    if (t >= n || n > t + 4 || prefix < 2 || targetConsonants.size() < 3) return std::nullopt;
    if (startsWith(sourceCharacters, target.characters)) {
        const std::string rest = joinedCharacters(sourceCharacters.begin() + t, sourceCharacters.end());
        // If the source contains the entire entry, a short or grammatical remainder means another
        // word: "berlinisch" leaves "isch" after "berlin" and is rejected.
        if (n - t < 3 || isWordEnding(rest)) return std::nullopt;
    }
    const std::vector<Character> sourceConsonants = characters(consonants);
    const int consonantDistance = damerauLevenshteinDistance(sourceConsonants, targetConsonants);
    const auto longerKey = static_cast<double>(std::max(sourceConsonants.size(), targetConsonants.size()));
    // "marlonika" for "Marlon" compares "mrlnk" with "mrln": the first three agree, the distance
    // is 1 and its share 0.2, which gives 0.12.
    if (matchingPrefixLength(consonants, target.consonantKey) >= 3 && consonantDistance <= 2 &&
        consonantDistance / longerKey <= 0.4) {
        return 0.10 + 0.02 * consonantDistance;
    }
    return std::nullopt;
}

// Handles a name cut off after three characters, with the last one doubled. "nikk" has the stem
// "nik", and the key "niklas" begins with it and is three longer, so the score is 0.15.
std::optional<double> CustomVocabularyCorrector::repeatedEndingTruncationScore(std::string_view source,
                                                                               std::string_view sourceOriginal,
                                                                               const Entry& target) {
    const std::vector<Character> sourceCharacters = characters(source);
    // The size is tested first, so the two indexes exist.
    if (sourceCharacters.size() != 4 || sourceCharacters[2] != sourceCharacters[3]) return std::nullopt;
    if (!beginsUpperCase(sourceOriginal) || !beginsUpperCase(target.canonical)) return std::nullopt;
    const std::vector<Character> stemKey =
        characters(pronunciationKey(joinedCharacters(sourceCharacters.begin(), sourceCharacters.begin() + 3)));
    // A stem with a doubled vowel shrinks in the key: "aann" leaves only "an", too little to
    // identify a name.
    if (stemKey.size() < 3) return std::nullopt;
    const std::vector<Character> targetKey = characters(target.pronunciationKey);
    const auto difference = static_cast<int>(targetKey.size()) - static_cast<int>(stemKey.size());
    // The entry has to continue beyond the stem, but by no more than three key characters, so
    // scores lie between 0.13 and 0.15.
    if (difference < 1 || difference > 3) return std::nullopt;
    if (!startsWith(targetKey, stemKey)) return std::nullopt;
    if (!consistsOfLettersAndMarks(sourceOriginal)) return std::nullopt;
    return 0.12 + 0.01 * difference;
}

} // namespace velmora
