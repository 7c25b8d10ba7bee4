/*
 * Checks how a language identifier is matched to dictionary names, and how one word is then judged
 * through a spell checker. The matching runs over a plain table with no dictionary involved. The
 * word tests hand each call a checker, so the results depend on the English and German
 * dictionaries that checker can reach.
 */
#include "Velmora/Cleanup/SpellingLanguagePolicy.h"
#include "Velmora/Cleanup/SpellingWordPolicy.h"
#include "platform/text/testing/CountingSpellChecker.h"

#include <gtest/gtest.h>

namespace velmora {
namespace {

using Languages = std::vector<std::string>;

TEST(SpellingLanguagePolicy, Resolve) {
    struct Case {
        std::optional<std::string> identifier;
        Languages available;
        Languages expected;
    };
    // An exact region wins alone, so "de-CH" skips plain "de". A missing region falls back to the
    // bare language, never to a sibling: "de-LU" gives "de" without "de_AT", and "pt-BR" gives
    // nothing from "pt_PT". Only a bare language with no dictionary of its own spreads to its
    // regions.
    const std::vector<Case> cases = {
        {"de-CH", {"de", "de_CH", "en"}, {"de_CH"}},
        {"EN_us", {"en_US"}, {"en_US"}},
        {"de", {"de_AT", "de_CH", "en"}, {"de_AT", "de_CH"}},
        {"de-LU", {"de", "de_AT", "en"}, {"de"}},
        {"pt-BR", {"pt_PT"}, {}},
        {" en \n", {"de", "en_GB", "en_US"}, {"en_GB", "en_US"}},
        {"fr-Latn", {"fr", "fr_CA"}, {"fr"}},
        {"zz_QQ", {"zz", "zz_PP"}, {"zz"}}, // no locale data: the first piece is the base
        {std::nullopt, {"en"}, {}},
        {"", {"en"}, {}},
        {" \t", {"en"}, {}},
        {"velmora-auto", {"en"}, {}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(SpellingLanguagePolicy::resolve(c.identifier, c.available), c.expected)
            << c.identifier.value_or("<none>");
    }
}

TEST(SpellingWordPolicy, StatusAgainstHunspellEnglish) {
    platform::text::testing::CountingSpellChecker checker;
    EXPECT_EQ(SpellingWordPolicy::status("house", "en-US", checker), SpellingWordStatus::known);
    EXPECT_EQ(SpellingWordPolicy::status("paris", "en_US", checker), SpellingWordStatus::known);
    EXPECT_EQ(checker.checkedSpellings.back(), "Paris"); // accepted only capitalised
    EXPECT_EQ(SpellingWordPolicy::status("zandori", "en_US", checker), SpellingWordStatus::unknown);
    // No usable dictionary must stay distinct from a misspelling, so a correct word yields
    // unavailable here, not unknown.
    EXPECT_EQ(SpellingWordPolicy::status("house", "xx-YY", checker), SpellingWordStatus::unavailable);
    EXPECT_EQ(SpellingWordPolicy::status("house", std::nullopt, checker), SpellingWordStatus::unavailable);
    // Composed before the check: "Mädchen" with a combining diaeresis.
    EXPECT_EQ(SpellingWordPolicy::status("Ma\u0308dchen", "de_DE", checker), SpellingWordStatus::known);
    EXPECT_EQ(SpellingWordPolicy::status("house", "en_US", platform::text::sharedSpellChecker()),
              SpellingWordStatus::known);
}

TEST(SpellingWordPolicy, EitherResolvedLanguageMayKnowTheWord) {
    // "de" resolves to every German dictionary; "Strasse" is Swiss spelling.
    platform::text::testing::CountingSpellChecker checker;
    EXPECT_EQ(SpellingWordPolicy::status("Strasse", "de", checker), SpellingWordStatus::known);
    // Naming a region narrows the check to that region, so the Swiss dictionary that accepted the
    // word for "de" no longer counts.
    EXPECT_EQ(SpellingWordPolicy::status("Strasse", "de-DE", checker), SpellingWordStatus::unknown);
    EXPECT_EQ(SpellingWordPolicy::status("Strasse", "de-CH", checker), SpellingWordStatus::known);
}

} // namespace
} // namespace velmora
