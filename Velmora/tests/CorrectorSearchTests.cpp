/*
 * Runs the corrector's searches from a heard word, or a window of words, to a vocabulary entry
 * while the test controls the spelling verdicts. ScriptedSpelling builds a corrector around a
 * lambda that answers from a fixed set of words, and Search joins that corrector to a compiled
 * vocabulary and a cache that lives as long as the object. The caching test instead puts
 * SpellingWordPolicy over a counting checker, to see how many lookups get past the cache.
 */
#include "Velmora/Cleanup/CustomVocabularyCorrector.h"
#include "Velmora/Cleanup/SpellingWordPolicy.h"
#include "Velmora/tests/CorrectorTestSupport.h"
#include "platform/text/testing/CountingSpellChecker.h"

#include <gtest/gtest.h>

namespace velmora {
namespace {

using C = CustomVocabularyCorrector;
using Status = SpellingWordStatus;
using platform::foundation::Locale;

using testing::posix;

// Knows the listed words as written; every other word is `otherwise`.
struct ScriptedSpelling {
    std::set<std::string> known;
    Status otherwise = Status::unknown;
    // Held by pointer because corrector() captures a copy of this object: the copies share one
    // count, and the const lambda can still raise it.
    std::shared_ptr<int> calls = std::make_shared<int>(0);

    C corrector() const {
        // Capturing by value lets the corrector outlive the ScriptedSpelling, which in these tests
        // is a temporary passed to the constructor of Search.
        return C([*this](std::string_view word, const std::optional<std::string>&) {
            ++*calls;
            return known.contains(std::string(word)) ? Status::known : otherwise;
        });
    }
};

// The wrappers fix the locale and en_US, so a test varies only words, entries and verdicts. The
// cache is not cleared between calls, so giving the same word another verdict takes a second
// Search, as the fuzzy test does.
struct Search {
    C corrector;
    C::CompiledVocabulary vocabulary;
    C::KnownWordCache cache;

    Search(const ScriptedSpelling& spelling, const std::vector<std::string>& entries,
           const CustomVocabulary::Pronunciations& pronunciations = {})
        : corrector(spelling.corrector()), vocabulary(C::compile(entries, pronunciations, posix)) {}

    std::optional<std::string> word(const std::string& word) {
        return corrector.bestReplacement(word, vocabulary, posix, "en_US", cache);
    }
    std::optional<std::string> hyphenated(const std::string& word) {
        return corrector.hyphenatedPartsReplacement(word, vocabulary, posix, "en_US", cache);
    }
    std::optional<std::string> split(const std::vector<std::string>& words) {
        return corrector.bestSplitReplacement(words, vocabulary, posix, "en_US", cache);
    }
    std::optional<std::string> multiPart(const std::vector<std::string>& words) {
        return corrector.bestMultiPartReplacement(words, vocabulary, posix, "en_US", cache);
    }
};

TEST(CorrectorSearch, CachedStatusAsksHunspellOncePerWordAndLanguage) {
    platform::text::testing::CountingSpellChecker checker;
    const C corrector([&](std::string_view word, const std::optional<std::string>& language) {
        return SpellingWordPolicy::status(word, language, checker);
    });
    C::KnownWordCache cache;
    EXPECT_EQ(corrector.cachedStatus("house", "en_US", cache), Status::known);
    EXPECT_EQ(corrector.cachedStatus("house", "en_US", cache), Status::known);
    EXPECT_EQ(checker.checkCount(), 1u);
    // The language is part of the cache key, so the en_US answer is not reused and the count rises
    // from 1 to 3.
    EXPECT_EQ(corrector.cachedStatus("house", "de_DE", cache), Status::unknown); // two spellings, two calls
    EXPECT_EQ(checker.checkCount(), 3u);
    // Canonically equivalent spellings share one answer; no language is its own key.
    EXPECT_EQ(corrector.cachedStatus("Ma\u0308dchen", "de_DE", cache), Status::known);
    // The decomposed spelling above cost one check, from 3 to 4; this composed one must cost none.
    EXPECT_EQ(corrector.cachedStatus("M\u00E4dchen", "de_DE", cache), Status::known);
    EXPECT_EQ(checker.checkCount(), 4u);
    // Without a language the verdict is unavailable, and it is cached too. The prefix in the key
    // unknown:house stands for the missing language, not for the verdict.
    EXPECT_EQ(corrector.cachedStatus("house", std::nullopt, cache), Status::unavailable);
    EXPECT_TRUE(cache.contains("unknown:house"));
    EXPECT_TRUE(cache.contains("en_US:house"));
}

TEST(CorrectorSearch, ExactAndCaseOnlyHitsAndKnownWords) {
    // Nord and its accented twin are both listed so that they collide: nord finds no single
    // winner, although it differs from one of them only in case.
    Search search({.known = {"pulse", "Cafe"}}, {"Velmora", "PULSE", "Caf\u00E9", "Nord", "N\u00F6rd"});
    EXPECT_EQ(search.word("Velmora"), std::nullopt);
    EXPECT_EQ(search.word("velmora"), "Velmora");
    EXPECT_EQ(search.word("pulse"), "PULSE");        // case-only, even though known
    EXPECT_EQ(search.word("Cafe"), std::nullopt);    // accents differ and the word is known
    // The scripted set holds Cafe but not cafe, and it compares exactly, so the lower-case word
    // counts as unknown.
    EXPECT_EQ(search.word("cafe"), "Caf\u00E9");     // unknown: the accent is repaired
    EXPECT_EQ(search.word("nord"), std::nullopt);    // two entries share the matching form
    EXPECT_EQ(search.word("Vel-mora"), "Velmora");   // inner punctuation
    EXPECT_EQ(search.word("velmor4"), std::nullopt); // a digit: exact only
}

TEST(CorrectorSearch, FuzzyMatchesOnlyForUnknownWords) {
    Search unknown({}, {"Kubernetes", "Zandori", "Anna", "Marlowe"});
    EXPECT_EQ(unknown.word("Kubernetis"), "Kubernetes");
    EXPECT_EQ(unknown.word("sandori"), "Zandori");
    EXPECT_EQ(unknown.word("Ana"), "Anna");
    EXPECT_EQ(unknown.word("ana"), std::nullopt);      // short names must be capitalised
    // Replacing this word would drop its final s.
    EXPECT_EQ(unknown.word("Marlowes"), std::nullopt); // a longer form built on the entry

    // The words are the same as above and only the verdict differs, which shows that it gates all
    // three routes: the general near match, the s for z start and the short name.
    Search known({.otherwise = Status::known}, {"Kubernetes", "Zandori", "Anna"});
    EXPECT_EQ(known.word("Kubernetis"), std::nullopt);
    EXPECT_EQ(known.word("sandori"), std::nullopt);
    EXPECT_EQ(known.word("Ana"), std::nullopt);
}

TEST(CorrectorSearch, HintsAndHyphenatedParts) {
    Search search({}, {"Qorvix", "Marlowe"}, {{"Qorvix", "cor vicks"}});
    // The hint is written as two words and the heard text as one, so the match must not depend on
    // the space.
    EXPECT_EQ(search.word("corvicks"), "Qorvix");
    EXPECT_EQ(search.hyphenated("marlowe-style"), "Marlowe-style");
    EXPECT_EQ(search.hyphenated("a-marlowe--b"), "a-Marlowe--b");  // empty pieces are kept
    // The line above splits into four pieces, the empty one included, and is still handled. With
    // five, marlowe is left alone although it matches an entry.
    EXPECT_EQ(search.hyphenated("a-b-c-d-marlowe"), std::nullopt); // five pieces
    EXPECT_EQ(search.hyphenated("style-plain"), std::nullopt);
}

TEST(CorrectorSearch, SplitWindows) {
    // Zorva is the beginning of Zorvalin, so the window decides the winner: three words join to
    // the longer entry, the first two to the shorter.
    Search search({.known = {"Cube"}}, {"Zorvalin", "Zorva", "Cubernet"});
    EXPECT_EQ(search.split({"Zor", "Va", "Lin"}), "Zorvalin");
    EXPECT_EQ(search.split({"Zor", "Va"}), "Zorva");
    EXPECT_EQ(search.split({"Zor", "Valin", "X"}), "Zorvalin");  // a last single letter is ignored
    EXPECT_EQ(search.split({"zor", "va", "lin"}), std::nullopt); // first word in lower case
    // Joined, these words spell Cubernet letter for letter; the known first word alone stops the
    // match.
    EXPECT_EQ(search.split({"Cube", "Rnet"}), std::nullopt);     // first word known
    // Valin above has exactly five characters and passes, so the limit is inclusive.
    EXPECT_EQ(search.split({"Zor", "Valinnn"}), std::nullopt);   // a later part above 5 characters
    EXPECT_EQ(search.split({"Zor"}), std::nullopt);
}

TEST(CorrectorSearch, MultiPartWindows) {
    Search search({.known = {"open", "source"}}, {"Open Source", "Velvet Harbor"});
    EXPECT_EQ(search.multiPart({"open", "sorce"}), "Open Source");
    EXPECT_EQ(search.multiPart({"open", "source"}), std::nullopt); // every word known
    // A hyphen inside one word separates parts as a word break does, and the result carries the
    // entry's space.
    EXPECT_EQ(search.multiPart({"Open-Source"}), "Open Source");
    EXPECT_EQ(search.multiPart({"velvet", "harber"}), "Velvet Harbor");
    EXPECT_EQ(search.multiPart({"a", "b"}), std::nullopt);         // fewer than 4 characters
    EXPECT_EQ(search.multiPart({"open", "s0urce"}), std::nullopt); // not letters only

    Search unavailable({.otherwise = Status::unavailable}, {"Velvet Harbor"});
    // No verdict is needed when the words differ from the entry only in case.
    EXPECT_EQ(unavailable.multiPart({"velvet", "harbor"}), "Velvet Harbor"); // same spelling
}

} // namespace
} // namespace velmora
