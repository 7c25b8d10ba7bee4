/*
 * Compares written text with the words that should be spoken for it, mostly as tables of pairs run
 * through normalize. The early tables take a few related signs at a time; the whole sentences mix
 * symbols with numbers, addresses and abbreviations, and so cover how one step's result reads in
 * the next. The helpers for closing quotes and powers, and the step that tidies a prompt, are also
 * tested directly. Expected texts follow the tail rules of the string appender, which is why a
 * bracket before a full stop leaves no comma.
 */
#include "Korvane/TTS/Vireon/VireonTextNormalizer.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace korvane {
namespace {

using namespace VireonTextNormalizer;

struct NormalizeCase {
    std::string written;
    std::string spoken;
};

void expectNormalized(const std::vector<NormalizeCase>& cases) {
    // The written form is printed on failure, since the tables share this one line.
    for (const auto& [written, spoken] : cases) EXPECT_EQ(normalize(written), spoken) << written;
}

TEST(VireonTextNormalizerTest, NumberSignDegreesAndStarRatings) {
    // A capital C or F that ends the word is read as a unit, so "37°Cx" keeps its letters. In a
    // rating the filled stars are the score, and a total is given when an empty star is present. A
    // half adds point 5 and takes up one place: "★☆½" is 1 point 5 out of 3.
    expectNormalized({
        {"", ""},
        {"N\u00B0 5", "Number 5"},
        {"n\u00B05", "number 5"},
        {"see N.\u00BA 7", "see Number 7"},
        {"in\u00B0", "in degrees"},
        {"37\u00B0", "37 degrees"},
        {"1\u00B0", "1 degree"},
        {"21\u00B0", "21 degrees"},
        {"37\u00B0Cx", "37 degrees Cx"},
        {"25\u00B0C.", "25 degrees Celsius."},
        {"98.6\u00B0F", "98 point 6 degrees Fahrenheit"},
        {"5\u00B0c", "5 degrees c"},
        {"\u2605\u2605\u2605\u2606\u2606", "3 out of 5 stars"},
        {"\u2605\u2605\u00BD", "2 point 5 stars"},
        {"\u2605\u2605\u2605\u00BD", "3 point 5 stars"},
        {"\u2605\u2606\u00BD", "1 point 5 out of 3 stars"},
        {"\u2605", "1 stars"},
        {"\u2606", "0 out of 1 stars"},
        {"Rated \u2605\u2605\u2605\u2605\u2606.", "Rated 4 out of 5 stars."},
    });
}

TEST(VireonTextNormalizerTest, PowersSubscriptsAndLetters) {
    // A superscript is a power when it directly follows its base; alone or after a space it is
    // read as a plain digit. Sign and digits are taken together, so "⁻³" is one power of minus 3.
    // Ì, Ò, Ý and ÿ fold to plain letters while ç and ü stay, in line with the fold table.
    expectNormalized({
        {"x\u00B2", "x squared"},
        {"y\u00B3", "y cubed"},
        {"m\u00B2.", "m squared."},
        {"(a+b)\u00B2", ", a plus b, squared"},
        {"10\u207B\u00B3", "10 to the power of minus 3"},
        {"2\u207F", "2 to the power of n"},
        {"\u00B2", "2"},
        {"a \u00B2", "a 2"},
        {"H\u2082O", "H2O"},
        {"x\u2099", "xn"},
        {"\u0100", "A"},
        {"\u00E9", "\u00E9"},
        {"\u1E64\u1EF9", "Sy"},
        {"\u00CC\u00D2\u00DD\u00FF", "IOYy"},
        {"Fran\u00E7ois M\u00FCller", "Fran\u00E7ois M\u00FCller"},
        {"\u03B1 + \u03B2", "alpha plus beta"},
        {"\u03C0r", "pi r"},
        {"2 \u00D7 3", "2 times 3"},
        {"\u221A2", "square root of 2"},
        {"a \u2260 b", "a is not equal to b"},
        {"\u00B12", "plus or minus 2"},
        {"x=1", "x equals 1"},
    });
}

TEST(VireonTextNormalizerTest, QuotesDashesAndClauseMarks) {
    // A colon between digits stays, as in "10:30", but becomes a comma after a word. An opening
    // bracket turns into a comma even at the start of the text. A star before a number is spoken,
    // while one between letters is a gap. A tilde means "about" before a number and stays as
    // written between letters.
    expectNormalized({
        {"\u201CHi.\u201D", "\"Hi."},
        {"\u201Cquoted\u201D text", "\"quoted\" text"},
        {"He said \u2018no.\u2019", "He said 'no."},
        {"the dogs\u2019", "the dogs'"},
        {"don\u2019t", "don't"},
        {"a\u2010b", "a-b"},
        {"a \u2013 b", "a b"},
        {"a\u2014b", "a b"},
        {"(a) b", ", a, b"},
        {"a (b) c", "a, b, c"},
        {"one; two", "one, two"},
        {"10:30", "10:30"},
        {"Note: this", "Note, this"},
        {"Note :", "Note,"},
        {"wait\u2026", "wait."},
        {"wait \u2026 go", "wait. go"},
        {"\u2022 item", "item"},
        {"[a] {b}", "a b"},
        {"a*b", "a b"},
        {"*67", "star 67"},
        {"call *67", "call star 67"},
        {"~5 km", "about 5 km"},
        {"a~b", "a~b"},
    });
}

TEST(VireonTextNormalizerTest, MoneySignsAttachToTheirAmount) {
    // A sign joined to the digit after it belongs to that amount, even with another number in
    // front: "5 $5" gives "5 5 dollars". Otherwise it goes with the number before it. "$ 5" has
    // neither and stays as written.
    expectNormalized({
        {"5 $", "5 dollars"},
        {"$5", "5 dollars"},
        {"5 \u20AC each", "5 euros each"},
        {"costs 3 \u00A3.", "costs 3 pounds."},
        {"$ 5", "$ 5"},
        {"5 $5", "5 5 dollars"},
        {"It costs $1,234.56.", "It costs 1 thousand 234 dollars and 56 cents."},
    });
}

TEST(VireonTextNormalizerTest, EmojiControlsAndWhiteSpace) {
    // Variation selectors and joiners vanish with their emoji, so a joined family leaves nothing.
    // U+2B50 is dropped as an emoji, unlike U+2605, which is read as a rating. An invalid UTF-8
    // byte becomes U+FFFD; its literal is split because \xFF followed by b would be taken as one
    // longer hex escape.
    expectNormalized({
        {"I \u2764\uFE0F it", "I love it"},
        {"I\u2665you", "I love you"},
        {"a \U0001F600 b", "a b"},
        {"a\U0001F600b", "a b"},
        {"\U0001F468\u200D\U0001F469\u200D\U0001F467", ""},
        {"ok \u2B50", "ok"},
        {"a\tb\nc", "a b c"},
        {"a\u00A0\u2003b", "a b"},
        {"a\u0007b", "a b"},
        {"  lead and trail  ", "lead and trail"},
        {"a\xFF" "b", "a\uFFFDb"},
    });
}

TEST(VireonTextNormalizerTest, WholeSentencesThroughBothPasses) {
    expectNormalized({
        {"Call +1 555 123 4567 or mail john.doe@example.com by Jan. 5, 2024.",
         "Call plus one, five five five, one two three, four five six seven or mail john dot doe at example dot com by "
         "January 5, 2024."},
        {"Lt. Col. Smith paid \u00A32.50 at www.example.co.uk \u2013 sooo cheap!",
         "Lieutenant Colonel Smith paid 2 pounds and 50 cents at W-W-W dot example dot C-O dot U-K so cheap!"},
        {"The room is 20\u00B0C (68\u00B0F).", "The room is 20 degrees Celsius, 68 degrees Fahrenheit."},
    });
}

TEST(VireonTextNormalizerTest, ClosingQuotesAfterASentenceAreDropped) {
    // Double quotes at the end go first, then a single quote goes if '.', '!' or ';' stands before
    // it. Two rows show the order: "a.'"" loses both quotes, while "a."'" ends in a single quote
    // with a double quote before it and stays whole. After a letter the single quote is kept,
    // since it may be an apostrophe.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"a\"\"", "a"}, {"a.'", "a."},  {"a!'", "a!"},  {"a;'", "a;"},   {"a'", "a'"},
        {"a.'\"", "a."}, {"'", "'"},   {"\"", ""},     {"a.\"'", "a.\"'"}, {"", ""},
    };
    for (const auto& [text, stripped] : cases) EXPECT_EQ(stripClosingQuote(text), stripped) << text;

    EXPECT_EQ(power("2"), "squared");
    EXPECT_EQ(power("3"), "cubed");
    EXPECT_EQ(power("23"), "to the power of 23");
    // The minus passes through as a sign here, whereas the normalised form of "10⁻³" has it spoken
    // as "minus".
    EXPECT_EQ(power("-1"), "to the power of -1");
}

TEST(VireonTextNormalizerTest, PrepareTextPromptTidiesAndCountsWords) {
    // The number beside the text is 3 for up to four words, blank text included, and 1 at five
    // words. A full stop is added after a final letter or digit but not after another mark, so
    // "X)" stays. Upper-casing can lengthen the text: "ß" becomes "SS".
    const std::vector<std::pair<std::string, PreparedTextPrompt>> cases = {
        {"  hello   world ", {"Hello world.", 3}},
        {"one two three four", {"One two three four.", 3}},
        {"one two three four five", {"One two three four five.", 1}},
        {"Is it?", {"Is it?", 3}},
        {"done!", {"Done!", 3}},
        {"x)", {"X)", 3}},
        {"\u00DFig", {"SSig.", 3}},
        {"\u00E9lan 9", {"\u00C9lan 9.", 3}},
        {"a\u00A0b\tc\n", {"A b c.", 3}},
        {"", {"", 3}},
        {" \t\n", {"", 3}},
    };
    for (const auto& [text, prepared] : cases) EXPECT_EQ(prepareTextPrompt(text), prepared) << text;
}

} // namespace
} // namespace korvane
