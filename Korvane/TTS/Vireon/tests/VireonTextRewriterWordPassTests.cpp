/*
 * Checks how the separate rules work together on running text. rewriteText() goes through the
 * words, gives rules that span several words a chance, and otherwise rewrites single words, with
 * symbols handled last. rewriteWord() returns nullopt when no rule applies, whereas spellSymbols()
 * always returns text, unchanged if there is nothing to say. The order matters because one word
 * can fit several rules.
 */
#include "Korvane/TTS/Vireon/VireonTextRewriter.h"
#include "Korvane/TTS/Vireon/tests/VireonTestText.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace korvane {
namespace {

using namespace vireon_testing;
using namespace VireonTextRewriter;

TEST(VireonWordPassTest, RewritesTextWordByWord) {
    // Spaces are kept exactly, doubled and outer ones included. Neighbours can change a word:
    // "Col" is declined alone but becomes "Colonel" after "Lt". When a longer phrase is refused
    // its first word is still tried, so "$5 Million" reads "5 dollars Million". Both halves of a
    // slash pair are rewritten too, which turns "yes/nooo" into "yes no".
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"", ""},
        {"a  b", "a  b"},
        {" a ", " a "},
        {"Lt Col.", "Lieutenant Colonel."},
        {"Lt Col", "Lieutenant Colonel"},
        {"Lt. Col.", "Lieutenant Colonel"},
        {"my/your", "my your"},
        {"mg/dL", "mg/dL"},
        {"user@host", "user at host"},
        {"+1 555 123 4567", "plus one, five five five, one two three, four five six seven"},
        {"call 0800 123 now", "call zero eight zero zero, one two three now"},
        {"1999 2000 2001", "1999 2000 2001"},
        {"3 4 5", "three, four, five"},
        {"sooo", "so"},
        {"$5 million.", "5 million dollars."},
        {"$5 Million", "5 dollars Million"},
        {"It costs $1,234.56.", "It costs 1 thousand 234 dollars and 56 cents."},
        {"card ending in -4821.", "card ending in four eight two one."},
        {"Ending in -12", "Ending in one two"},
        {"in -12", "in minus 12"},
        {"555-123-4567", "555 123 4 5 6 7"},
        {"mail john.doe@example.com.", "mail john dot doe at example dot com."},
        {"see https://www.example.com/docs", "see H-T-T-P-S colon slash slash W-W-W dot example dot com slash docs"},
        {"end.Then", "end.Then"},
        {"In 2,500 years", "In 2 thousand 500 years"},
        {"10000000000000", "10000000000000"},
        {"2020-2025", "2020 to 2025"},
        {"a 1200-page book", "a 1 thousand 200-page book"},
        {"Jan. 5", "January 5"},
        {"w/ sugar", "with sugar"},
        {"yes/nooo", "yes no"},
    };
    for (const auto& [text, spoken] : cases) EXPECT_EQ(rewriteText(scalarsOf(text)), spoken) << text;
}

TEST(VireonWordPassTest, TheSingleWordChainTriesItsRulesInOrder) {
    // The first rule that returns text ends the chain, even when the text equals the word, as with
    // "1,". Slashes are not part of this chain, so "a/b" falls through.
    const std::vector<std::pair<std::string, std::optional<std::string>>> cases = {
        {"1,", "1,"},                       // a number before anything else
        {"$5", "5 dollars"},                // money
        {"1-800-555-0199", "1 800 555 0 1 9 9"},
        {"a@b.de", "a at b dot D-E"},       // an e-mail address before a web address
        {"example.com", "example dot com"},
        {"Dec.", "December"},
        {"Yeees", "Yes"},
        {"hello", std::nullopt},
        {"a/b", std::nullopt},
    };
    for (const auto& [word, spoken] : cases) EXPECT_EQ(rewriteWord(scalarsOf(word)), spoken) << word;
}

TEST(VireonWordPassTest, SymbolsAreTheLastResort) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"and/or", "and or"},
        {"he/she,", "he she,"},
        {"Him/Her/Them!", "Him Her Them!"},
        {"km/h", "km/h"},
        {"kg/mol", "kg/mol"},
        {"a/b", "a/b"},
        {"and/", "and/"},
        {"/or", "/or"},
        {"x/12", "x/12"},
        {"N+1", "N plus 1"},
        {"x+y", "x plus y"},
        {"C++", "C plus plus"},
        {"+", "plus"},
        {"@home", "at home"},
        {"x+1,", "x plus 1,"},
        {"me@home.com", "me at home dot com"},
        {"hello", "hello"},
        {"", ""},
    };
    for (const auto& [word, spoken] : cases) EXPECT_EQ(spellSymbols(scalarsOf(word)), spoken) << word;
}

TEST(VireonWordPassTest, SlashPairsCarryTheirClosingMarks) {
    const std::optional<std::vector<std::u32string>> parts = splitSlash(U"he/she?!");
    ASSERT_TRUE(parts.has_value());
    // The marks stay on the last part, so they are spoken after the whole pair and not between the
    // two words.
    EXPECT_EQ(*parts, (std::vector<std::u32string>{U"he", U"she?!"}));
    EXPECT_FALSE(splitSlash(U"hello").has_value());
    // Units are refused so that they are not torn into two words, while accented letters count as
    // letters in the next check.
    EXPECT_FALSE(splitSlash(U"mL/min").has_value());
    EXPECT_TRUE(splitSlash(U"caf\u00E9/th\u00E9").has_value());
}

} // namespace
} // namespace korvane
