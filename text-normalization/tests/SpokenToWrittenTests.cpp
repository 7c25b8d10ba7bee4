/*
 * Exercises the spoken-to-written conversion at three levels: one span of a sentence, one whole
 * expression, and the search over a full sentence. The first test compares the two overloads of
 * `itnParseSentenceSpan`, with and without the span's shape, on random sentences; the others
 * compare exact output text. Most sentence tests go through `sentence`, which fixes the search
 * options. Custom rules outlive a single call, so the tests that add them run in a fixture that
 * clears them on both sides.
 */
#include "RandomSentenceSpans.h"
#include "custom_rules/CustomRules.h"
#include "lib/SpokenToWritten.h"

#include <gtest/gtest.h>

#include <array>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace textnorm {
namespace {

using TextCase = std::pair<std::string, std::string>;

// The sentence search skips the classes a span's text and its tokens'
// marks rule out; that may only save time. Every span of many random spoken
// sentences, from words that reach every class (in several cases, and with
// letters that only lowercase to ASCII) and the edges of every mark (fillers
// before a number, words glued to a scale or zone, minutes before "to" in a
// time marked at its end), gets the same answer as when every class is
// asked.
TEST(ItnParseSentenceSpan, AnswersAsEveryClassWouldOnEverySpanOfRandomSentences) {
    static constexpr std::array<std::string_view, 72> classWords = {
        "one",         "two",        "five",      "twelve",   "twenty",
        "hundred",     "thousand",   "million",   "oh",       "zero",
        "a",           "point",      "dollars",   "Dollar",   "DOLLARS",
        "cents",       "cent",       "yen",       "won",      "yuan",
        "euros",       "and",        "first",     "Second",   "third",
        "thirds",      "fifth",      "twentieth", "half",     "halves",
        "quarter",     "quarters",   "past",      "to",       "o'clock",
        "a m",         "p m",        "noon",      "january",  "May",
        "the",         "of",         "nineteen",  "eighties", "at",
        "dot",         "DOT",        "com",       "w",        "W",
        "h",           "t",          "p",         "s",        "colon",
        "slash",       "kilometers", "per",       "hour",     "percent",
        "degrees",     "minus",      "comma",     "period",   "question mark",
        "\u212Aelvin", "\u00DCber",  "j",         "hello",    "fox",
    };
    // The edges of the marks: fillers in any case, words glued to a scale,
    // decade or zone, times marked by their end with the minutes before "to",
    // units known only in their short lists, dates that begin with a quarter
    // or end in an era, the longest spoken mark, digits one by one, and
    // addresses that begin with their scheme.
    static constexpr std::array<std::string_view, 29> edgeWords = {
        "o",
        "negative",
        "AND",
        "The",
        "hundredth",
        "fivethousand",
        "Tentwenties",
        "fiveGMT",
        "best",
        "am",
        "quarter past",
        "half past",
        "the fifth of May",
        "seconds",
        "kilometers per byte",
        "fourth quarter of",
        "a d",
        "BC",
        "exclamation point",
        "five five five one two",
        "w w w.",
        "to five p m",
        "to six PM",
        "to one gmt",
        "to two e s t",
        "to three in the evening",
        "in the morning",
        "http colon slash slash",
        "https colon slash slash",
    };
    // Each entry is drawn with the same chance, so repeating one in the lists would make it more
    // frequent. An entry of several words goes in as a whole phrase, so twelve draws can yield
    // more tokens than the sixteen a span may cover.
    std::vector<std::string_view> words(classWords.begin(), classWords.end());
    words.insert(words.end(), edgeWords.begin(), edgeWords.end());
    forEverySpanOfRandomSentences(
        words, 1500,
        [](int round, const std::vector<Pretoken>& tokens, std::size_t start, std::size_t end, const SpanRun& run) {
            // The two flags run through all four combinations every six rounds: round 0 sets both,
            // round 1 neither, round 2 only `keepLoneSecond`, round 3 only `aviation`.
            const bool aviation = round % 3 == 0;
            const bool keepLoneSecond = round % 2 == 0;
            const std::string_view span = run.span(end);
            // At either end of the sentence there is no neighbour, and the empty view stands for
            // that.
            const std::string_view before = start > 0 ? std::string_view(tokens[start - 1].text) : "";
            const std::string_view after = end < tokens.size() ? std::string_view(tokens[end].text) : "";
            // The call without a shape is the reference; the next one gets the same arguments plus
            // `run.shape(end)`, so any difference between them comes from the skipping.
            const auto expected = itnParseSentenceSpan(span, before, after, aviation, keepLoneSecond);
            const auto found = itnParseSentenceSpan(span, run.shape(end), before, after, aviation, keepLoneSecond);
            // Fatal assertions matter here: they leave the visitor at once, and the walk stops
            // when it sees a fatal failure, so one mismatch does not repeat for thousands of
            // spans. This check also has to come first, because the lines below dereference both
            // results on the strength of `expected` alone.
            ASSERT_EQ(found.has_value(), expected.has_value()) << span;
            if (expected) {
                ASSERT_EQ(found->text, expected->text) << span;
                ASSERT_EQ(int{found->score}, int{expected->score}) << span;
            }
        },
        TokenMarking{spokenSearchMarks, spokenSearchPassOver});
}

TEST(NormalizeInner, ConvertsOneExpression) {
    // The whole text counts as one expression. When nothing in it can be converted, it comes back
    // trimmed but otherwise unchanged, as with "no numbers here".
    const std::vector<TextCase> cases = {
        {" five ", "5"},
        {"five", "5"},
        {"\tno numbers here \n", "no numbers here"},
        {"", ""},
        {"twenty first", "21st"},
        {"five five five one two three four", "555-1234"},
        {"john at example dot com", "john@example.com"},
        {"one dot five", "1.5"},
        {"question mark", "?"},
        {"Exclamation Point", "!"},
        {" close parenthesis ", ")"},
    };
    for (const auto& [text, expected] : cases) {
        EXPECT_EQ(normalizeInner(text), expected) << text;
    }
}

// The defaults describe an ordinary search, so a case names only the options it changes.
// Designated initializers must follow the order of declaration, so a field moved here breaks the
// cases that name it out of turn.
struct SpokenSentenceCase {
    std::string text;
    std::size_t maxSpanTokens = 16;
    bool aviation = false;
    bool keepLoneSecond = false;
    std::string expected;
};

TEST(NormalizeSentenceInner, ConvertsTheLongestSpans) {
    // The span limit shapes the result. With at most four tokens, "five five five one" becomes
    // 5551 and the remaining "two three four" becomes 234. A limit of 0 gives the same text as a
    // limit of 1. `keepLoneSecond` protects the word only when it stands alone, so "twenty second"
    // still becomes 22nd.
    const std::vector<SpokenSentenceCase> cases = {
        {.text = "", .expected = ""},
        {.text = " \t\n", .expected = ""},
        {.text = "i have twenty five, apples", .expected = "i have 25, apples"},
        {.text = "  so   many\t\tspaces ", .expected = "so many spaces"},
        {.text = "three thousand four hundred five", .expected = "3400 5"},
        {.text = "three thousand four hundred", .expected = "3400"},
        {.text = "one twenty three", .expected = "01:23"},
        {.text = "one twenty three", .aviation = true, .expected = "123"},
        {.text = "Second", .keepLoneSecond = true, .expected = "Second"},
        {.text = "the SECOND day", .keepLoneSecond = true, .expected = "the SECOND day"},
        {.text = "twenty second", .keepLoneSecond = true, .expected = "22nd"},
        {.text = "second", .expected = "2nd"},
        {.text = "twenty five apples", .maxSpanTokens = 1, .expected = "20 5 apples"},
        {.text = "twenty five apples", .maxSpanTokens = 0, .expected = "20 5 apples"},
        {.text = "John at example dot com", .expected = "John@example.com"},
        // Telephone numbers are read as whole expressions only; in a
        // sentence the cardinal row reads these digits.
        {.text = "ring five five five one two three four", .maxSpanTokens = 4, .expected = "ring 5551 234"},
        {.text = "(five)apples", .expected = "(5) apples"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(normalizeSentenceInner(c.text, c.maxSpanTokens, c.aviation, c.keepLoneSecond), c.expected) << c.text;
    }
}

// Sixteen tokens per span with both flags off; tests that need other options call
// `normalizeSentenceInner` directly.
std::string sentence(std::string_view text) {
    return normalizeSentenceInner(text, 16, false, false);
}

TEST(NormalizeSentenceInner, AddressJoinsOnlyTheWordsThatSpellIt) {
    // The word "at" has two roles. In "john at example dot com" it turns into the sign of a mail
    // address, but before "w w w" or "h t t p" it stays a plain word in front of the link.
    const std::vector<TextCase> cases = {
        {"write to john dot smith at example dot com", "write to john.smith@example.com"},
        {"go to example dot com now", "go to example.com now"},
        {"look at john at example dot com", "look at john@example.com"},
        {"visit h t t p s colon slash slash example dot com today", "visit https://example.com today"},
        {"open w w w dot example dot com now", "open www.example.com now"},
        {"mail it to me at g mail dot com please", "mail it to me@gmail.com please"},
        {"mail john at example dot com", "mail john@example.com"},
        {"visit our website at w w w dot example dot com for more information",
         "visit our website at www.example.com for more information"},
        {"see it at h t t p colon slash slash example dot com today", "see it at http://example.com today"},
    };
    for (const auto& [text, expected] : cases) {
        EXPECT_EQ(sentence(text), expected) << text;
    }
}

TEST(NormalizeSentenceInner, TitlePhraseLeavesTheRestToTheOtherClasses) {
    // The tail is taken from a sentence without a title by cutting off the two bytes of "he", then
    // expected unchanged behind "dr. smith". This shows that converting the title does not swallow
    // the number after it.
    const std::string rest = sentence("he has twenty patients").substr(std::string_view("he").size());
    EXPECT_EQ(rest, " has 20 patients");
    EXPECT_EQ(sentence("doctor smith has twenty patients"), "dr. smith" + rest);
    EXPECT_EQ(sentence("for example twenty five apples"), "e.g. 25 apples");
    EXPECT_EQ(sentence("Mister Brown paid five dollars"), "Mr. Brown paid $5");
}

TEST(NormalizeSentenceInner, NumberPairsAreNotAddedUp) {
    // Adding these pairs up would turn "twenty twenty" into 40 and "fifty fifty" into 100. A tens
    // word followed by a unit is a real sum, so "twenty five" is 25. "ten thirty" stays in words
    // until "a m" marks it as a time, while "five twenty" is read as a time by itself.
    const std::vector<TextCase> cases = {
        // Neither the year nor the time class reads these pairs alone.
        {"twenty twenty", "twenty twenty"},
        {"ten thirty", "ten thirty"},
        {"i have twenty twenty apples", "i have twenty twenty apples"},
        {"a fifty fifty chance", "a fifty fifty chance"},
        // Where they do, their reading stands.
        {"in twenty twenty one we moved", "in 2021 we moved"},
        {"meet me at ten thirty a m", "meet me at 10:30 a.m."},
        {"five twenty", "05:20"},
        {"march thirty first twenty twenty", "march 31 2020"},
        {"nineteen ninety", "1990"},
        // Real sums are still read as one number.
        {"twenty five", "25"},
        {"three hundred twenty", "320"},
    };
    for (const auto& [text, expected] : cases) {
        EXPECT_EQ(sentence(text), expected) << text;
    }
}

TEST(NormalizeSentenceInner, DigitsSpokenOneByOneStayOneNumber) {
    // Digit runs are grouped by length: seven become 555-1234, ten become 555-123-4567, and four
    // stay together as 1234. The whole run has to fit into one span; the case with a limit of four
    // tokens above shows it falling apart.
    const std::vector<TextCase> cases = {
        {"my number is five five five one two three four", "my number is 555-1234"},
        {"call five five five one two three four five six seven today", "call 555-123-4567 today"},
        {"one two three four", "1234"},
    };
    for (const auto& [text, expected] : cases) {
        EXPECT_EQ(sentence(text), expected) << text;
    }
}

// The parts are joined with nothing between them, so `before` and `after` must bring their own
// spaces and punctuation. `before` and `after` are expected back unchanged around `written`.
struct DictatedSentence {
    std::string before;
    std::string spoken;
    std::string written;
    std::string after;
};

TEST(NormalizeSentenceInner, KeepsTheWordsAroundAnExpressionByteForByte) {
    const std::vector<DictatedSentence> cases = {
        {"Please email ", "Anna at example dot com", "Anna@example.com", " before Friday, thanks"},
        {"We met ", "Doctor", "Dr.", " Jones in Paris last week"},
        {"The bridge opened in ", "nineteen ninety nine", "1999", " after years of work"},
        {"Let us meet at ", "half past four", "04:30", " near the Station"},
        {"Call me on ", "five five five one two three four", "555-1234", " when you land"},
        {"I booked it for ", "ten thirty a m", "10:30 a.m.", " and then left"},
        {"Her site is ", "shop dot example dot org", "shop.example.org", ", have a look"},
        {"Ask ", "Mister", "Mr.", " Brown about the Report"},
        {"They moved here in ", "twenty twenty one", "2021", " with Kids"},
        {"Dial ", "one two three four five six seven eight nine zero", "123-456-7890", " for help"},
    };
    for (const DictatedSentence& c : cases) {
        const std::string text = c.before + c.spoken + c.after;
        EXPECT_EQ(sentence(text), c.before + c.written + c.after) << text;
    }
}

class WithCustomRules : public ::testing::Test {
protected:
    // Clearing before each test removes rules left by code that ran earlier; clearing after it
    // keeps these rules out of later tests, even when an assertion has failed.
    void SetUp() override { custom_rules::clearRules(); }
    void TearDown() override { custom_rules::clearRules(); }
};

TEST_F(WithCustomRules, RulesComeFirst) {
    // Rules match in any letter case, so "Gee Pee You" also gives GPU. The rule for "five" applies
    // when the word is the whole expression, but in "twenty five" the longer span is converted
    // first and gives 25.
    custom_rules::addRule("gee pee you", "GPU");
    custom_rules::addRule("five", "FIVE");
    EXPECT_EQ(normalizeSentenceInner("i need a gee pee you now", 16, false, false), "i need a GPU now");
    EXPECT_EQ(normalizeSentenceInner("Gee Pee You", 16, false, false), "GPU");
    EXPECT_EQ(normalizeInner("five"), "FIVE");
    EXPECT_EQ(normalizeSentenceInner("twenty five", 16, false, false), "25");
}

TEST_F(WithCustomRules, EmptySpokenFormOnlyMatchesBlankExpressions) {
    // A blank expression is trimmed to nothing and so equals the empty spoken form. A blank
    // sentence still gives an empty text, and the rule inserts nothing between "a" and "b".
    custom_rules::addRule("", "EMPTY");
    EXPECT_EQ(normalizeInner("   "), "EMPTY");
    EXPECT_EQ(normalizeSentenceInner("   ", 16, false, false), "");
    EXPECT_EQ(normalizeSentenceInner("a b", 16, false, false), "a b");
}

} // namespace
} // namespace textnorm
