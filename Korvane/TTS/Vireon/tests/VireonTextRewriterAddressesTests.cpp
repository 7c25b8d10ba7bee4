/*
 * Checks how one word shaped like a dashed number, an e-mail address or a web address is turned
 * into spoken words, and which look-alikes are refused. Rows pair UTF-8 text with the expected
 * speech, and scalarsOf() turns the text into code points before a rule sees it. An expected
 * nullopt means the rule must decline the word, not return it unchanged. The date check and the
 * helpers that speak address parts are also called directly, so a failure there points at the step
 * rather than the whole rule.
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

using Spoken = std::optional<std::string>;

template <typename Rule>
void expectAddressWords(Rule rule, const std::vector<std::pair<std::string, Spoken>>& cases) {
    for (const auto& [word, spoken] : cases) EXPECT_EQ(rule(scalarsOf(word)), spoken) << word;
}

TEST(VireonAddressesTest, DashedDigitGroupsExceptDates) {
    // At least three groups are needed, so "12_34" is declined. Groups of up to three digits stay
    // whole and four-digit ones are read digit by digit: "555-123-4567" gives "555 123 4 5 6 7". A
    // dash is silent, an underscore is spoken, and closing punctuation is carried over.
    expectAddressWords(dashedDigits, {
        {"555-123-4567", "555 123 4 5 6 7"},
        {"1-800-555-0199.", "1 800 555 0 1 9 9."},
        {"1_000_000", "1 underscore 000 underscore 000"},
        {"1-2-3", "1 2 3"},
        {"12-34-56", "12 34 56"},
        {"2024-13-45", "2 0 2 4 13 45"},
        {"1-2-3-4", "1 2 3 4"},
        {"12-34_5678", "12 34 underscore 5 6 7 8"},
        // An underscore rules out a date.
        {"2024_01_15", "2 0 2 4 underscore 01 underscore 15"},
        {"31-12-99", std::nullopt},
        {"2024-01-15", std::nullopt},
        {"15-01-2024", std::nullopt},
        {"01-15-2024", std::nullopt},
        {"12_34", std::nullopt},
        {"5-12", std::nullopt},
        {"1__2__3", std::nullopt},
        {"1--2-3", std::nullopt},
        {"-12-34", std::nullopt},
        {"12-34-", std::nullopt},
        {"1-2-a", std::nullopt},
        {"1-2-3a", std::nullopt},
        {"", std::nullopt},
    });
}

TEST(VireonAddressesTest, DatesAreADayAndAMonthWithAYear) {
    // A year has four digits at either end or two digits at the end; the other two parts must fit
    // a day and a month in either order. So 2024, 15, 01 passes with 15 as the day, while 13, 13,
    // 99 fails because neither 13 can be a month.
    const std::vector<std::pair<std::vector<std::u32string_view>, bool>> cases = {
        {{U"2024", U"01", U"15"}, true},  {{U"2024", U"15", U"01"}, true},  {{U"15", U"01", U"2024"}, true},
        {{U"01", U"15", U"2024"}, true},  {{U"31", U"12", U"99"}, true},    {{U"1", U"2", U"99"}, true},
        {{U"12", U"34", U"56"}, false},   {{U"2024", U"13", U"45"}, false}, {{U"00", U"12", U"99"}, false},
        {{U"32", U"12", U"99"}, false},   {{U"13", U"13", U"99"}, false},   {{U"1", U"2", U"3"}, false},
        {{U"1", U"2", U"345"}, false},    {{U"2024", U"01"}, false},        {{U"2024", U"1", U"0"}, false},
        {{U"2024", U"001", U"1"}, false},
    };
    for (const auto& [parts, expected] : cases) {
        std::string shown;
        // The bar keeps the part boundaries visible in a failure message, where 1, 23 and 12, 3
        // would otherwise look the same.
        for (std::u32string_view part : parts) shown += utf8Of(part) + "|";
        EXPECT_EQ(looksLikeDate(parts), expected) << shown;
    }
}

TEST(VireonAddressesTest, EmailAddressesReadAsDictated) {
    // Just the last label is spelled out here: "co.uk" ends as "co dot U-K", whereas urls() gives
    // "C-O dot U-K". The domain needs a dot of its own, so the closing stop in "user@host." does
    // not help.
    expectAddressWords(emails, {
        {"john.doe@example.com", "john dot doe at example dot com"},
        {"info@my-site.co.uk,", "info at my dash site dot co dot U-K,"},
        {"a_b+news@x.de", "a underscore b plus news at x dot D-E"},
        {"a@b.c", "a at b dot c"},
        {"Bob-99@Mail.Example.ORG!", "Bob dash 99 at Mail dot Example dot ORG!"},
        {"a@b.c.!", "a at b dot c.!"},
        {"user@host", std::nullopt},
        {"user@host.", std::nullopt},
        {"@host.com", std::nullopt},
        {"@", std::nullopt},
        {"jo\u00E9@x.com", std::nullopt},
        {"a@b.c/x", std::nullopt},
        {"a@b..c", std::nullopt},
        {"a@.b.c", std::nullopt},
        {"a@b.c@d.e", std::nullopt},
        {"plain", std::nullopt},
    });
}

TEST(VireonAddressesTest, WebAddressesNeedAKnownTopLevelDomain) {
    // Without a scheme or a leading www, a capitalised ending such as "hello.World" is declined,
    // because it may be two sentences with no space between them. The scheme itself must be lower
    // case. Ports, queries and dots in the path make the rule decline the whole word.
    expectAddressWords(urls, {
        {"WWW.Example.COM", "W-W-W dot Example dot COM"},
        {"hello.world", "hello dot world"},
        {"hello.World", std::nullopt},
        {"https://hello.World", "H-T-T-P-S colon slash slash hello dot World"},
        {"www.Example.Com", "W-W-W dot Example dot Com"},
        {"example.com/", "example dot com slash"},
        {"https://www.example.com/docs", "H-T-T-P-S colon slash slash W-W-W dot example dot com slash docs"},
        {"http://a-b.io", "H-T-T-P colon slash slash a dash b dot I-O"},
        {"example.co.uk.", "example dot C-O dot U-K."},
        {"shop24.de", "shop 2 4 dot D-E"},
        {"example.com/a1/b-c", "example dot com slash a 1 slash b dash c"},
        {"caf\u00E9.fr", "caf\u00E9 dot F-R"},
        {"e.g.", std::nullopt},
        {"example", std::nullopt},
        {"example.txt", std::nullopt},
        {"example.com/docs.html", std::nullopt},
        {"example.com:8080", std::nullopt},
        {"example.com?q=1", std::nullopt},
        {"example.d\u00E9", std::nullopt},
        {"https://", std::nullopt},
        {"HTTPS://example.com", std::nullopt},
        {"", std::nullopt},
    });
}

TEST(VireonAddressesTest, ShortLabelsAreSpelledAndPartsCutAtDigitsAndSeparators) {
    // Two ASCII characters are spelled in capitals, as is "www" when its case is uniform. A single
    // letter, "Www" and a pair with an accented letter come back unchanged.
    const std::vector<std::pair<std::u32string, std::string>> labels = {
        {U"www", "W-W-W"}, {U"WWW", "W-W-W"}, {U"Www", "Www"}, {U"uk", "U-K"}, {U"Uk", "U-K"},
        {U"c1", "C-1"},    {U"com", "com"},   {U"x", "x"},     {U"\u00E9u", "\u00E9u"},
    };
    for (const auto& [label, spoken] : labels) EXPECT_EQ(spellShort(label), spoken) << utf8Of(label);

    // Letters and digits are cut apart before spelling, so "a1" becomes "a" and "1" here, although
    // spellShort() would join a pair like "c1" as "C-1".
    const std::vector<std::pair<std::u32string, std::vector<std::string>>> parts = {
        {U"www", {"W-W-W"}},
        {U"big-site", {"big", "dash", "site"}},
        // Every run goes through spellShort(), so a two-letter one is spelled.
        {U"my-site", {"M-Y", "dash", "site"}},
        {U"/docs/a1", {"slash", "docs", "slash", "a", "1"}},
        {U"de", {"D-E"}},
        {U"--", {"dash", "dash"}},
        {U"", {}},
    };
    for (const auto& [part, expected] : parts) {
        // Words are appended to what the list already holds.
        std::vector<std::string> words = {"before"};
        speakAddressPart(part, words);
        // front() and begin() + 1 are undefined on an empty vector, so the test has to stop here
        // if the list was cleared.
        ASSERT_FALSE(words.empty());
        EXPECT_EQ(words.front(), "before");
        EXPECT_EQ(std::vector<std::string>(words.begin() + 1, words.end()), expected) << utf8Of(part);
    }
}

} // namespace
} // namespace korvane
