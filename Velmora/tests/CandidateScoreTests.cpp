/*
 * Checks how a misheard or misspelled word is scored against a vocabulary entry, where a lower
 * score means a closer match. Written words are folded by `normalizedWord`, split into characters
 * and compared with entries built by the two helpers. The tests go from single edit costs through
 * whole distances and their thresholds to the choice of one winner, then cover the special scores
 * for spoken variants and cut-off endings. Expected scores are exact decimals compared within
 * 1e-12, so a changed cost or divisor shows up here.
 */
#include "Velmora/Cleanup/CustomVocabularyCorrector.h"

#include <gtest/gtest.h>

namespace velmora {
namespace {

using C = CustomVocabularyCorrector;
using S = C::ScriptBucket;

// The optional is dereferenced unchecked, so `canonical` must hold at least one letter or digit.
// The folded form is computed before `canonical` is moved from.
C::Entry entry(std::string canonical) {
    std::string normalized = *C::normalizedWord(canonical, platform::foundation::Locale("en_US_POSIX"));
    return C::makeEntry(std::move(canonical), std::move(normalized));
}

C::Candidate candidate(std::string canonical, double score) {
    return {entry(std::move(canonical)), score};
}

TEST(CandidateScores, PlainAndWeightedDistances) {
    struct Case {
        std::string a;
        std::string b;
        int plain;
        double weighted;
    };
    // The weighted column shows the discounts: swapped neighbours cost 0.6, and each letter of a
    // doubled vowel costs 0.35, so "aa" against nothing gives 0.7. An unrestricted distance would
    // turn "ca" into "abc" in 2 edits, by swapping and then inserting b.
    const std::vector<Case> cases = {
        {"abc", "acb", 1, 0.6},
        {"ca", "abc", 3, 3.0}, // the restricted variant: no edit inside a transposition
        {"", "abc", 3, 3.0},
        {"saal", "sal", 1, 0.35},
        {"grosse", "gross", 1, 0.45},
        {"rose", "ros", 1, 1.0}, // the final-e discount needs 5 characters
        {"quiz", "kuiz", 1, 0.2},
        {"vase", "wase", 1, 0.35},
        {"mine", "nine", 1, 0.45},
        {"zoo", "soo", 1, 0.45},
        {"", "aa", 2, 0.7},
        {"e\u0301t\u00E9", "\u00E9te\u0301", 0, 0.0}, // canonically equivalent characters are equal
    };
    for (const Case& c : cases) {
        const auto a = C::characters(c.a);
        const auto b = C::characters(c.b);
        // Both argument orders are checked because a deletion one way is an insertion the other
        // way, and the two must cost the same.
        EXPECT_EQ(C::damerauLevenshteinDistance(a, b), c.plain) << c.a << "/" << c.b;
        EXPECT_EQ(C::damerauLevenshteinDistance(b, a), c.plain) << c.b << "/" << c.a;
        EXPECT_NEAR(C::weightedDamerauLevenshteinDistance(a, b), c.weighted, 1e-12) << c.a << "/" << c.b;
        EXPECT_NEAR(C::weightedDamerauLevenshteinDistance(b, a), c.weighted, 1e-12) << c.b << "/" << c.a;
    }
    // Positions count from 0. The second s of "gross" costs the full 1.0 although it is doubled,
    // while the doubled vowel in "see" is discounted.
    EXPECT_EQ(C::deletionCost(C::characters("gross"), 4), 1.0);
    EXPECT_EQ(C::deletionCost(C::characters("grosse"), 5), 0.45);
    EXPECT_EQ(C::deletionCost(C::characters("see"), 1), 0.35);
    EXPECT_EQ(C::substitutionCost("k", "q"), 0.2);
    EXPECT_EQ(C::substitutionCost("y", "i"), 0.35);
    EXPECT_EQ(C::substitutionCost("n", "m"), 0.45);
    EXPECT_EQ(C::substitutionCost("a", "b"), 1.0);
}

TEST(CandidateScores, DistanceCandidates) {
    struct Case {
        std::string source;
        std::string target;
        std::optional<double> score;
    };
    // A score is the weighted distance divided by the word length: "kuiz" has one q/k swap, 0.2 /
    // 4 = 0.05, and "tokio" one y/i swap, 0.35 / 5 = 0.07. "kat" lacks z (1.0) and a final e
    // (0.45), and its 0.29 exceeds the 0.16 allowed.
    const std::vector<Case> cases = {
        {"kuiz", "Quiz", 0.05},            // no common prefix: the threshold is 0.12
        {"tokio", "Tokyo", 0.07},          // common prefix: 0.16
        {"kat", "Katze", std::nullopt},    // 1.45 / 5 = 0.29
        {"kafak", "Kafka", 0.12},          // one transposition: 0.6 / 5
        {"kubernetis", "Kubernetes", 0.1}, // 10 letters: 0.18
        {"kubernetisch", "Kubernetes", std::nullopt},
    };
    for (const Case& c : cases) {
        const auto result = C::distanceCandidate(c.source, C::characters(c.source), entry(c.target));
        // Stops the test on a mismatch, since the lines below dereference both optionals.
        ASSERT_EQ(result.has_value(), c.score.has_value()) << c.source;
        if (result) {
            EXPECT_NEAR(result->score, *c.score, 1e-12) << c.source;
            EXPECT_EQ(result->entry.canonical, c.target);
        }
    }
}

TEST(CandidateScores, UniqueBestCanonicalNeedsAClearLead) {
    EXPECT_EQ(C::uniqueBestCanonical({}), std::nullopt);
    EXPECT_EQ(C::uniqueBestCanonical({candidate("Kafka", 0.05), candidate("Kafka", 0.07)}), "Kafka");
    // A lead of 0.05 is too small, while the 0.07 on the next line is enough, whichever candidate
    // comes first. Two scores for one canonical, as above, do not compete.
    EXPECT_EQ(C::uniqueBestCanonical({candidate("Kafka", 0.05), candidate("Kotlin", 0.10)}), std::nullopt);
    EXPECT_EQ(C::uniqueBestCanonical({candidate("Kotlin", 0.12), candidate("Kafka", 0.05)}), "Kafka");
    EXPECT_EQ(C::uniqueBestCanonical({candidate("Kafka", 0.05), candidate("Kotlin", 0.05)}), std::nullopt);
    // Each canonical takes its best score before the comparison.
    EXPECT_EQ(C::uniqueBestCanonical({candidate("Kafka", 0.3), candidate("Kotlin", 0.2), candidate("Kafka", 0.1)}),
              "Kafka");
}

TEST(CandidateScores, PrefixesInitialsAndEndings) {
    EXPECT_EQ(C::matchingPrefixLength("kubernetes", "kubectl"), 4);
    EXPECT_EQ(C::matchingPrefixLength("", "abc"), 0);
    EXPECT_EQ(C::matchingPrefixLength("e\u0301a", "\u00E9b"), 1);

    EXPECT_TRUE(C::initialCharactersAreCompatible("kai", "cai", S::latin));
    EXPECT_TRUE(C::initialCharactersAreCompatible("qi", "ki", S::latin));
    // The c/k/q group counts in Latin script only. An empty word has no initial, so even two empty
    // words are incompatible.
    EXPECT_FALSE(C::initialCharactersAreCompatible("kai", "cai", S::greek));
    EXPECT_FALSE(C::initialCharactersAreCompatible("sai", "zai", S::latin));
    EXPECT_FALSE(C::initialCharactersAreCompatible("", "", S::latin));
    EXPECT_TRUE(C::initialCharactersAreCompatible("mai", "mei", S::latin));

    EXPECT_TRUE(C::looksLikeEndingVariantOfEntry("tischen", entry("Tisch")));
    EXPECT_TRUE(C::looksLikeEndingVariantOfEntry("kafkas", entry("Kafka")));
    EXPECT_FALSE(C::looksLikeEndingVariantOfEntry("tisch", entry("Tisch")));
    EXPECT_FALSE(C::looksLikeEndingVariantOfEntry("tasche", entry("Tisch")));
}

TEST(CandidateScores, SpokenVariantsOfCapitalisedNames) {
    struct Case {
        std::string written;
        std::string target;
        std::optional<double> score;
    };
    const std::vector<Case> cases = {
        {"Saat", "Staat", 0.06},               // extra letters after the first
        {"Wirbelwek", "Wirbelweg", 0.05},      // proper-name sound key
        {"Mayer", "Meier", 0.09},              // short word: equal consonant and vowel-run keys, 2 edits
        {"Kubernetik", "Kubern", 0.14},        // longer spoken form: consonant keys 2 apart
        {"Kuberning", "Kubern", std::nullopt}, // ... but a word ending is another word
        {"saat", "Staat", std::nullopt},       // written in lower case
        {"Saat", "staat", std::nullopt},       // the entry is not capitalised
        {"Sa'at", "Staat", std::nullopt},      // an apostrophe
        {"Saat2", "Staat", std::nullopt},      // a digit
        {"Tischen", "Tisch", std::nullopt},    // a grammatical ending of the entry
        {"Abc", "Xyz", std::nullopt},
    };
    for (const Case& c : cases) {
        const std::string source = *C::normalizedWord(c.written, platform::foundation::Locale("en_US_POSIX"));
        // Both forms are needed: "Saat", "saat" and "Sa'at" all fold to "saat", so capitals and
        // apostrophes can be judged only from the written form.
        const auto score = C::spokenVariantScore(source, c.written, entry(c.target));
        ASSERT_EQ(score.has_value(), c.score.has_value()) << c.written << " " << c.target;
        if (score) {
            EXPECT_NEAR(*score, *c.score, 1e-12) << c.written;
        }
    }
}

TEST(CandidateScores, RepeatedEndingTruncation) {
    struct Case {
        std::string written;
        std::string target;
        std::optional<double> score;
    };
    // The two accepted rows fit 0.12 plus 0.01 for each letter by which the entry's key is longer:
    // "kass" against "kas" gives 0.13, and "mollig" against "mol", 3 longer, gives 0.15.
    const std::vector<Case> cases = {
        {"Kass", "Kasse", 0.13},             // the entry's key "kass" is one longer than "kas"
        {"Moll", "Mollusken", std::nullopt}, // key "mollusken" is 6 longer than "mol"
        {"Moll", "Mollig", 0.15},
        {"kass", "Kasse", std::nullopt},     // lower case
        {"Kasse", "Kassette", std::nullopt}, // five letters
        {"Kast", "Kastanie", std::nullopt},  // no doubled last letter
        {"Kass", "Tasse", std::nullopt},     // another beginning
    };
    for (const Case& c : cases) {
        const std::string source = *C::normalizedWord(c.written, platform::foundation::Locale("en_US_POSIX"));
        const auto score = C::repeatedEndingTruncationScore(source, c.written, entry(c.target));
        ASSERT_EQ(score.has_value(), c.score.has_value()) << c.written << " " << c.target;
        if (score) {
            EXPECT_NEAR(*score, *c.score, 1e-12) << c.written;
        }
    }
}

} // namespace
} // namespace velmora
