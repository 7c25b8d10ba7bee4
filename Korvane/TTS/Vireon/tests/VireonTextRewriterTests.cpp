/*
 * Checks the rules for numbers, codes, ranges, digit runs, abbreviations and stretched words.
 * Rules for one word return the spoken text or nullopt to decline; rules that look ahead take a
 * list of words and return the text with the number of words it replaces. Closing punctuation is
 * split off first and put back after the spoken form, so many rows exist in a bare and a
 * punctuated form. The last test reads the abbreviation table from several threads at once.
 */
#include "Korvane/TTS/Vireon/VireonTextRewriter.h"
#include "Korvane/TTS/Vireon/tests/VireonTestText.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace korvane {
namespace {

using namespace vireon_testing;
using namespace VireonTextRewriter;

using Spoken = std::optional<std::string>;

// A row with nullopt demands that the rule declines. That differs from a row whose spoken text
// equals the word, where the rule has accepted it and changed nothing.
struct WordCase {
    std::string word;
    Spoken spoken;
};

template <typename Rule>
void expectWords(Rule rule, const std::vector<WordCase>& cases) {
    for (const auto& [word, spoken] : cases) EXPECT_EQ(rule(scalarsOf(word)), spoken) << word;
}

TEST(VireonTextRewriterTest, SuffixIsTheTailOfPunctuation) {
    // Only marks at the very end are cut, so "3.5." loses its last stop and keeps the decimal
    // point. A closing quote or dash belongs to the body and shields the marks before it. A word
    // made of marks alone leaves an empty body.
    const std::vector<std::tuple<std::string, std::string, std::string>> cases = {
        {"well?!", "well", "?!"}, {"...", "", "..."},   {"a\u2026", "a", "\u2026"}, {"x;:", "x", ";:"},
        {"a-", "a-", ""},         {"\"hi.\"", "\"hi.\"", ""}, {"", "", ""},       {"3.5.", "3.5", "."},
    };
    for (const auto& [word, body, tail] : cases) {
        const std::u32string scalars = scalarsOf(word);
        const WordParts parts = splitSuffix(scalars);
        EXPECT_EQ(utf8Of(parts.body), body) << word;
        EXPECT_EQ(utf8Of(parts.suffix), tail) << word;
    }
    // suffix() accepts a string made up wholly of closing marks, and the empty string counts as
    // one. One other character makes it return nullopt, which is different from an empty suffix.
    EXPECT_EQ(suffix(U",.!"), std::optional<std::u32string>(U",.!"));
    EXPECT_EQ(suffix(U""), std::optional<std::u32string>(U""));
    EXPECT_EQ(suffix(U",a"), std::nullopt);
    EXPECT_EQ(suffix(U"-"), std::nullopt);
}

TEST(VireonTextRewriterTest, SpellNamesDigitsAndDropsDashes) {
    // Letters are kept as they are and each digit becomes a word. Dashes add nothing, not even an
    // extra space, so a string of dashes gives an empty result.
    EXPECT_EQ(spell(U"A-12"), "A one two");
    EXPECT_EQ(spell(U"0800"), "zero eight zero zero");
    EXPECT_EQ(spell(U"--"), "");
    EXPECT_EQ(spell(U"\u00C91"), "\u00C9 one");
}

TEST(VireonTextRewriterTest, NumberWordsReadDigitsWithScales) {
    // Digits are read in groups of three with a scale word, and zero groups are skipped:
    // 1000001000 is 1, 000, 001, 000 and gives "1 billion 1 thousand". Numbers from 1900 to 2099
    // stay whole, as years are read. Decimals are copied digit for digit, so "3.05" keeps its
    // zero.
    const std::vector<std::tuple<std::string, std::string, std::string>> read = {
        {"0", "0", ""},
        {"999", "999", ""},
        {"1000", "1 thousand", ""},
        {"1500", "1 thousand 500", ""},
        {"1899", "1 thousand 899", ""},
        {"1900", "1900", ""},
        {"2099", "2099", ""},
        {"2100", "2 thousand 100", ""},
        {"1000000", "1 million", ""},
        {"1234567", "1 million 234 thousand 567", ""},
        {"1000001000", "1 billion 1 thousand", ""},
        {"999999999999", "999 billion 999 million 999 thousand 999", ""},
        {"2,500.", "2 thousand 500", "."},
        {"1,2,3", "123", ""},
        {",5", "5", ""},
        {"1,", "1", ","},
        {"1,,", "1", ",,"},
        {"-7", "minus 7", ""},
        {"-05", "minus 5", ""},
        {"0.5", "0 point 5", ""},
        {"3.05", "3 point 05", ""},
        {"3.", "3", "."},
        {"3.14.", "3 point 14", "."},
        {"-1,234.5!?", "minus 1 thousand 234 point 5", "!?"},
    };
    for (const auto& [word, text, rest] : read) {
        const std::optional<NumberWords> number = numberWords(scalarsOf(word));
        ASSERT_TRUE(number.has_value()) << word;
        EXPECT_EQ(number->text, text) << word;
        // Trailing marks come back apart from the text, so a caller can append them or refuse the
        // number. A comma between digits is dropped, but one at the end belongs here: "1,," leaves
        // ",,".
        EXPECT_EQ(utf8Of(number->rest), rest) << word;
    }
    // Twelve digits are the limit: 999999999999 is read and 1000000000000 is not. A leading zero
    // is refused without a minus sign, though "-05" is read as "minus 5". Digits of other scripts
    // do not count as digits.
    for (const std::string word : {"", "-", "05", "00", ",", ",,", "-,", "a1", "1a", "3.14.15", "1.5x", "1,.5",
                                   "1000000000000", "10000000000000", "99999999999999999999999999", ".5", "\u0663"}) {
        EXPECT_EQ(numberWords(scalarsOf(word)), std::nullopt) << word;
    }
}

TEST(VireonTextRewriterTest, NumbersSpellCodesReadRangesAndHyphenatedWords) {
    // A leading zero marks a code, so "0800" is spelled digit by digit where numberWords() refuses
    // it. In a hyphenated word just the number is reworded and the tail stays attached:
    // "1200-page" becomes "1 thousand 200-page". "1," is accepted although its text does not
    // change.
    expectWords(numbers, {
        {"2,500.", "2 thousand 500."},
        {"-7", "minus 7"},
        {"0.5", "0 point 5"},
        {"1999", "1999"},
        {"1,", "1,"},
        {"1,,", "1,,"},
        {",5", "5"},
        {"3.", "3."},
        {"3.14.", "3 point 14."},
        {"0800", "zero eight zero zero"},
        {"00", "zero zero"},
        {"007!", "zero zero seven!"},
        {"0", "0"},
        {"10-20", "10 to 20"},
        {"10-20.", "10 to 20."},
        {"5-year", "5-year"},
        {"1200-page", "1 thousand 200-page"},
        {"3-\u00E9t\u00E9", "3-\u00E9t\u00E9"},
        {"10000000000000", std::nullopt},
        {"3.14.15", std::nullopt},
        {"5-10", std::nullopt},
        {"5-", std::nullopt},
        {"5-3", std::nullopt},
        {"-year", std::nullopt},
        {"1,-page", std::nullopt},
        {"abc", std::nullopt},
    });
}

TEST(VireonTextRewriterTest, RangesNeedARisingSecondEnd) {
    // A two-digit end after a four-digit year is compared with the last two digits of that year:
    // in "2019-20" 20 is above 19, while in "1999-05" 5 is below 99. Equal ends do not rise and
    // are refused. A one-digit start such as "5-10" is refused as well.
    expectWords(range, {
        {"10-20", "10 to 20"},
        {"100-999", "100 to 999"},
        {"20-10", std::nullopt},
        {"10-10", std::nullopt},
        {"5-10", std::nullopt},
        {"10-020", std::nullopt},
        {"1000-2000", "1000 to 2000"},
        {"3000-4000", std::nullopt},
        {"2019-20", "2019 to 20"},
        {"1999-05", std::nullopt},
        {"2019-19", std::nullopt},
        {"2119-20", std::nullopt},
        {"1990-1995", "1990 to 1995"},
        {"1995-1990", std::nullopt},
        {"1990-2105", std::nullopt},
        {"10-20-30", std::nullopt},
        {"1020", std::nullopt},
    });
}

// The count in the expected rewrite is the number of words the run covers, which can be smaller
// than the number of words in the text: "+1 555 123 4567 said" uses 4 of 5.
struct RunCase {
    std::string text;
    std::optional<WordsRewrite> run;
};

TEST(VireonTextRewriterTest, DigitRunsReadGroupByGroup) {
    // Two plain groups like "12 34" could be separate numbers and are declined; a plus sign, a
    // leading zero as in "12 034" or a third group makes them a run. Three year-like numbers stay
    // apart, but one group outside that range, as in "1999 2000 1234", turns the whole row into a
    // run.
    const std::vector<RunCase> cases = {
        {"+44 20 7946 0958", WordsRewrite{"plus four four, two zero, seven nine four six, zero nine five eight", 4}},
        {"+1 555 123 4567 said", WordsRewrite{"plus one, five five five, one two three, four five six seven", 4}},
        {"0800 123", WordsRewrite{"zero eight zero zero, one two three", 2}},
        {"12 034", WordsRewrite{"one two, zero three four", 2}},
        {"+49 30", WordsRewrite{"plus four nine, three zero", 2}},
        {"3 4 5", WordsRewrite{"three, four, five", 3}},
        {"A12 B34 C56", WordsRewrite{"A one two, B three four, C five six", 3}},
        // A group with punctuation ends the run and lends it the punctuation.
        {"0555 123, 4567", WordsRewrite{"zero five five five, one two three,", 2}},
        {"0800 123. 456", WordsRewrite{"zero eight zero zero, one two three.", 2}},
        {"1999 2000 2001 x", std::nullopt},
        {"1999 2000 1234", WordsRewrite{"one nine nine nine, two zero zero zero, one two three four", 3}},
        {"+44", std::nullopt},
        {"+44 x", std::nullopt},
        {"12 34", std::nullopt},
        {"1999 2000 2001", std::nullopt},
        {"123456789 1", std::nullopt},
        {"ABC 123", std::nullopt},
        {"12a 034", std::nullopt},
        {"", std::nullopt},
        {"+ 12 34", std::nullopt},
    };
    for (const auto& [text, expected] : cases) {
        const std::vector<std::u32string> words = wordsOf(text);
        EXPECT_EQ(digitRun(words), expected) << text;
    }
}

TEST(VireonTextRewriterTest, EndingInSpellsTheDigitsAfterTheDash) {
    const std::vector<std::u32string> card = wordsOf("in -4821. Thanks");
    // The first argument is the word before the list, matched in any case, and the list itself
    // starts at "in". The count of 2 covers "in" and the dashed group, so "Thanks" stays
    // untouched.
    const std::optional<WordsRewrite> spoken = endingIn("ending", card);
    ASSERT_TRUE(spoken.has_value());
    EXPECT_EQ(*spoken, (WordsRewrite{"in four eight two one.", 2}));
    // Comparing an optional with a plain value is false when the optional is empty, so these lines
    // need no separate check for a result.
    EXPECT_EQ(endingIn("Ends", wordsOf("in -AB12")), (WordsRewrite{"in A B one two", 2}));
    EXPECT_EQ(endingIn("ENDED", wordsOf("in -4-8")), (WordsRewrite{"in four eight", 2}));

    // The rule needs a preceding word without punctuation, a lower-case "in", and a dash followed
    // by at least one digit. Lower-case letters in the group, as in "-48a1", make it decline.
    EXPECT_EQ(endingIn(std::nullopt, card), std::nullopt);
    EXPECT_EQ(endingIn("ending.", card), std::nullopt);
    EXPECT_EQ(endingIn("starts", card), std::nullopt);
    EXPECT_EQ(endingIn("ending", wordsOf("In -4821")), std::nullopt);
    EXPECT_EQ(endingIn("ending", wordsOf("in")), std::nullopt);
    EXPECT_EQ(endingIn("ending", wordsOf("in 4821")), std::nullopt);
    EXPECT_EQ(endingIn("ending", wordsOf("in -")), std::nullopt);
    EXPECT_EQ(endingIn("ending", wordsOf("in -ABC")), std::nullopt);
    EXPECT_EQ(endingIn("ending", wordsOf("in -48a1")), std::nullopt);
}

TEST(VireonTextRewriterTest, AbbreviationsTakeTheirFullStop) {
    // The stop belongs to the abbreviation and is swallowed, while marks after it survive: "Jan.,"
    // becomes "January,". "Lt" and "Sgt" also work without a stop, but "Mar" and "Capt" do not.
    // Case matters, so "jan." is declined.
    expectWords(abbreviations, {
        {"Jan.,", "January,"},
        {"Mar.", "March"},
        {"Mar.!", "March!"},
        {"Lt", "Lieutenant"},
        {"Lt.", "Lieutenant"},
        {"Lt,", "Lieutenant,"},
        {"Sgt", "Sergeant"},
        {"approx.", "approximately"},
        {"vs.", "versus"},
        {"w/", "with"},
        {"W/o", "Without"},
        {"w/o.", std::nullopt},
        {"Col", std::nullopt},
        {"jan.", std::nullopt},
        {"Mar", std::nullopt},
        {"Capt", std::nullopt},
        {"", std::nullopt},
        {".", std::nullopt},
        {"Jan\u00E9.", std::nullopt},
    });
    // The size is pinned, so adding or removing an abbreviation has to change this number too.
    EXPECT_EQ(abbreviationTable().size(), 54u);
}

TEST(VireonTextRewriterTest, ElongationsCutStretchedLetters) {
    // A letter repeated three or more times is cut to one, so "sooo" becomes "so", while the
    // double letter in "cool" stays. Words wholly in capitals, words with digits and accented
    // letters are left alone.
    expectWords(elongations, {
        {"sooo", "so"},
        {"Yeees!", "Yes!"},
        {"Ahhh", "Ah"},
        {"wwwow", "wow"},
        {"nooo...", "no..."},
        {"sooooo", "so"},
        {"YESSS", std::nullopt},
        {"Hmmm", std::nullopt},
        {"cool", std::nullopt},
        {"AAA", std::nullopt},
        {"aa", std::nullopt},
        {"so0oo", std::nullopt},
        {"\u00E9\u00E9\u00E9", std::nullopt},
        {"", std::nullopt},
    });
}

// Threads reaching the tables for the first time together all see them whole.
TEST(VireonTextRewriterTest, ConcurrentFirstUseSeesWholeTables) {
    std::vector<std::thread> threads;
    // Each thread counts in its own element, so no lock is needed. The vector is not resized while
    // they run, which keeps the elements in place.
    std::vector<int> misses(8, 0);
    for (std::size_t index = 0; index < misses.size(); ++index) {
        // The index is copied because the loop changes it while the threads run. The vector is
        // shared by reference and therefore has to outlive them.
        threads.emplace_back([&misses, index] {
            for (int round = 0; round < 200; ++round) {
                if (abbreviations(U"Dec.") != Spoken("December")) ++misses[index];
            }
        });
    }
    // Destroying a thread that is still joinable ends the program, and the counts may be read only
    // once all the writers have finished.
    for (std::thread& thread : threads) thread.join();
    EXPECT_EQ(misses, std::vector<int>(8, 0));
}

} // namespace
} // namespace korvane
