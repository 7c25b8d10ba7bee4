/*
 * Checks how spoken English number words become numbers, using two readers. One adds up words and
 * scales, the other writes groups side by side, so that "ten fifteen" is 1015. Most cases are
 * tables of a text and its expected digits, and a reader's value is turned into decimal text
 * before it is compared. The signed parser takes the reader as an argument and is tried with both.
 */
#include "itn/en/Cardinal.h"

#include <gtest/gtest.h>

namespace textnorm::itn::en::cardinal {
namespace {

struct ReadingCase {
    std::string text;
    // Without a value the text must be refused as a whole; no partial reading is accepted.
    std::optional<std::string> expected;
};

std::string repeated(const std::string& word, int count) {
    std::string text;
    // The blank goes in front of every word but the first, so the text has none at its ends: "one"
    // three times gives "one one one".
    for (int index = 0; index < count; ++index) text += (index > 0 ? " " : "") + word;
    return text;
}

// Values are compared as text because some, such as five sextillion (5 followed by 21 zeros), do
// not fit a 64-bit integer.
std::optional<std::string> read(NumberReader reader, std::string_view text) {
    const auto value = reader(text);
    if (!value) return std::nullopt;
    return decimalString(*value);
}

TEST(WordsToNumber, ReadsSpokenNumbers) {
    // Scale words without a number count as one of their kind, and separate parts add up:
    // "thousand thousand" is 1000 + 1000, "twenty twenty" is 20 + 20, and "nineteen hundred two
    // thousand" is 1900 + 2000. Runs of digit words are joined instead, so "one two three" is 123.
    // The last two rows mark the limit: 39 ones are about 1.1 × 10^38 and fit in 128 bits, whose
    // range ends near 3.4 × 10^38, while 40 ones do not.
    const std::vector<ReadingCase> cases = {
        {"", std::nullopt},
        {"and", std::nullopt},
        {"a and", std::nullopt},
        {"a hundred", "100"},
        {"hundred", "100"},
        {"thousand", "1000"},
        {"one hundred and five", "105"},
        {"two hundred thirty four", "234"},
        {"two hundred thousand", "200000"},
        {"three lakh", "300000"},
        {"one crore", "10000000"},
        {"five sextillion", "5000000000000000000000"},
        {"oh", std::nullopt},
        {"one oh one", "101"},
        {"zero zero seven", "7"},
        {"one two three", "123"},
        {"twenty-one", std::nullopt},
        {"nineteen hundred", "1900"},
        {"twenty hundred", "2000"},
        {"five hundred", "500"},
        {"nineteen hundred eighty four", "1984"},
        {"nineteen hundred oh five", "1905"},
        {"twenty hundred ten", "2010"},
        {"nineteen hundred two thousand", "3900"},
        {"thousand thousand", "2000"},
        {"twenty twenty", "40"},
        {"one million one thousand", "1001000"},
        {"Two Hundred", "200"},
        {"  TWO\thundred\n", "200"},
        {"two apples", std::nullopt},
        {repeated("one", 39), std::string(39, '1')},
        {repeated("one", 40), std::nullopt},
    };
    for (const auto& [text, expected] : cases) {
        EXPECT_EQ(read(wordsToNumber, text), expected) << text;
    }
}

// The first sum is 1900 + 1900 + 5 = 3805. In the case with forty ones it is 1900 + 40 × 1 = 1940.
TEST(WordsToNumber, ChainsOfHundredsReadFromTheInnermostRemainder) {
    // Each "<teen> hundred" adds its own hundreds to what follows it.
    EXPECT_EQ(read(wordsToNumber, "nineteen hundred nineteen hundred five"), "3805");
    // An unknown word at the end spoils every level.
    EXPECT_EQ(read(wordsToNumber, "nineteen hundred nineteen hundred blue"), std::nullopt);
    // Forty digit words overflow as a digit string; the hundreds then
    // accumulate the whole list instead.
    EXPECT_EQ(read(wordsToNumber, "nineteen hundred " + repeated("one", 40)), "1940");
    // A very long chain is walked without recursion.
    EXPECT_TRUE(wordsToNumber(repeated("nineteen hundred", 100000) + " five"));
}

TEST(WordsToNumber, OverlongProductsGiveSomeValueWithoutFailing) {
    // Thirty "hundred"s are 10^60, far past the 128-bit range; the reader
    // wraps instead of overflowing (the sanitizer build checks that).
    EXPECT_TRUE(wordsToNumber(repeated("hundred", 30)));
    // Reaches the same wrapping through mixed scales. Only the presence of a value is asserted,
    // since its digits mean nothing after a wrap.
    EXPECT_TRUE(
        wordsToNumber(repeated("ninety", 5) + " " + repeated("sextillion", 10) + " " + repeated("hundred", 30)));
}

TEST(SingleDigitChar, MapsOnlyDigitWords) {
    EXPECT_EQ(singleDigitChar("oh"), '0');
    EXPECT_EQ(singleDigitChar("o"), '0');
    EXPECT_EQ(singleDigitChar("zero"), '0');
    EXPECT_EQ(singleDigitChar("nine"), '9');
    EXPECT_EQ(singleDigitChar("ten"), std::nullopt);
    // The match is exact in case, so a caller has to lower-case the word first.
    EXPECT_EQ(singleDigitChar("One"), std::nullopt);
}

TEST(WordsToNumberAviation, ReadsGroupByGroup) {
    // Groups are written one after another: "two fifty" is 2 then 50, "twenty zero" is 20 then 0.
    // A tens word still takes a following unit into its group, so "thirty two" is 32 and "one
    // twenty three" is 1 then 23. Forty times "twenty" would need 80 digits, too many for 128
    // bits, and is refused.
    const std::vector<ReadingCase> cases = {
        {"one two three", "123"},
        {"one twenty three", "123"},
        {"two fifty", "250"},
        {"one hundred twenty", "120"},
        {"ten fifteen", "1015"},
        {"twenty zero", "200"},
        {"thirty two", "32"},
        {"five", "5"},
        {"", std::nullopt},
        {"one twenty blue", std::nullopt},
        {repeated("twenty", 40), std::nullopt},
    };
    for (const auto& [text, expected] : cases) {
        EXPECT_EQ(read(wordsToNumberAviation, text), expected) << text;
    }
}

TEST(ParseWithReading, WritesSignedNumbersAndKeepsLoneWords) {
    // A lone "zero" stays a word, trimmed but in its typed case, and so does a lone capitalised
    // "Twelve". A sign in front lifts this: "Minus Twelve" is written -12. A sign with nothing
    // after it is refused.
    const std::vector<ReadingCase> cases = {
        {"minus five", "-5"},
        {"negative twenty", "-20"},
        {"minus", std::nullopt},
        {"minus ", std::nullopt},
        {"Zero", "Zero"},
        {" zero ", "zero"},
        {"Twelve", "Twelve"},
        {"twelve", "12"},
        {"Twelve apostles", std::nullopt},
        {"Minus Twelve", "-12"},
        {"one hundred and five", "105"},
    };
    for (const auto& [text, expected] : cases) {
        EXPECT_EQ(parseWithReading(text, wordsToNumber), expected) << text;
    }
    // The sign is taken off before the reader runs, so it works with either reader: 1 then 23,
    // with the minus put back.
    EXPECT_EQ(parseWithReading("minus one twenty three", wordsToNumberAviation), "-123");
}

} // namespace
} // namespace textnorm::itn::en::cardinal
