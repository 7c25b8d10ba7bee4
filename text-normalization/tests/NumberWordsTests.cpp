/*
 * Pins the English number speakers from the smallest piece upward: one chunk of words, the plain
 * signed reading, the reading with "and", digit-by-digit spelling, and last the parser that takes
 * a written number as text. The larger tests walk a table of inputs and expected readings; text
 * the parser refuses is expected as `std::nullopt`. The closing tests push counts to the edge of
 * 128 bits, where grouped and ungrouped digits part ways. The tests share no state, so their order
 * does not matter.
 */
#include "tn/en/Cardinal.h"
#include "tn/en/NumberWords.h"

#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <utility>
#include <vector>

namespace textnorm::tn::en {
namespace {

TEST(NumberWords, ChunksCoverOneGroupUpToNineteenHundreds) {
    // Zero yields no words at all, so the word "zero" for a whole number must come from the
    // caller, as `numberToWords(0)` below shows.
    EXPECT_EQ(chunkToWords(0), "");
    EXPECT_EQ(chunkToWords(7), "seven");
    EXPECT_EQ(chunkToWords(40), "forty");
    EXPECT_EQ(chunkToWords(999), "nine hundred ninety nine");
    // The hundreds are not limited to one digit: 1500 splits into 15 hundreds and no rest, 1999
    // into 19 hundreds and 99.
    EXPECT_EQ(chunkToWords(1500), "fifteen hundred");
    EXPECT_EQ(chunkToWords(1999), "nineteen hundred ninety nine");
    // Past the unit words the hundreds count is a group of its own.
    EXPECT_EQ(chunkToWords(2500), "twenty five hundred");
}

TEST(NumberWords, PlainReadingSpeaksTheWholeSignedRange) {
    EXPECT_EQ(numberToWords(0), "zero");
    EXPECT_EQ(numberToWords(123), "one hundred twenty three");
    EXPECT_EQ(numberToWords(1'000'000), "one million");
    EXPECT_EQ(numberToWords(2'005), "two thousand five");
    EXPECT_EQ(numberToWords(-7), "minus seven");
    // The magnitude of this value, 9223372036854775808, is one more than the largest signed 64-bit
    // number, so negating it in that type would overflow.
    EXPECT_EQ(numberToWords(std::numeric_limits<std::int64_t>::min()),
              "minus nine quintillion two hundred twenty three quadrillion three hundred seventy two trillion thirty "
              "six billion eight hundred fifty four million seven hundred seventy five thousand eight hundred eight");
}

TEST(NumberWords, AndFollowsTheHundredsOfTheLastGroupOnly) {
    // "and" needs both hundreds and a rest in the last three digits. 1'105 ends in 105 and gets
    // it; 1'005 has no hundreds there; 105'000 has its 105 in the thousands group, which stays
    // without it.
    const std::vector<std::pair<UInt128, std::string>> cases = {
        {0, "zero"},
        {99, "ninety nine"},
        {100, "one hundred"},
        {101, "one hundred and one"},
        {123, "one hundred and twenty three"},
        {1'005, "one thousand five"},
        {1'105, "one thousand one hundred and five"},
        {105'000, "one hundred five thousand"},
        {1'000'101, "one million one hundred and one"},
    };
    for (const auto& [value, expected] : cases) {
        EXPECT_EQ(numberToWordsAnd(value), expected) << expected;
    }
}

TEST(NumberWords, CountsPastOneGroupOfQuintillionsAreWrittenAsNumbers) {
    const UInt128 quintillion = 1'000'000'000'000'000'000ULL;
    EXPECT_EQ(numberToWordsAnd(quintillion * 1999), "nineteen hundred ninety nine quintillion");
    EXPECT_EQ(numberToWordsAnd(quintillion * 2000 + 101), "two thousand quintillion one hundred and one");
    // The largest 128-bit value is about 3.4e38, so the count before "quintillion" is itself above
    // a quintillion. Only the presence of a text is checked here.
    EXPECT_FALSE(numberToWordsAnd(~UInt128{0}).empty());
}

TEST(NumberWords, SpellsOnlyTheDigits) {
    EXPECT_EQ(spellDigits("42"), "four two");
    EXPECT_EQ(spellDigits("1-800"), "one eight zero zero");
    EXPECT_EQ(spellDigits("abc"), "");
}

TEST(WrittenCardinal, SpeaksWholeNumbers) {
    // A comma or a minus sign makes a long number a quantity, while bare "12345" and anything with
    // a leading zero is read digit by digit. Commas are dropped wherever they stand, so "1,2,3" is
    // 123.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"1234", "one thousand two hundred and thirty four"},
        {"12345", "one two three four five"},
        {"007", "zero zero seven"},
        {"05", "zero five"},
        {"5", "five"},
        {"0", "zero"},
        {"  42 ", "forty two"},
        {"2024", "two thousand twenty four"},
        {"12,345", "twelve thousand three hundred and forty five"},
        {"-12345", "minus twelve thousand three hundred and forty five"},
        {"-5", "minus five"},
        {"-0", "minus zero"},
        {"1,2,3", "one hundred and twenty three"},
    };
    for (const auto& [text, expected] : cases) {
        EXPECT_EQ(cardinal::parse(text), expected) << text;
    }
}

TEST(WrittenCardinal, RefusesWhatIsNoPlainNumber) {
    // The last entry is written in Arabic-Indic digits, which are refused like letters.
    for (const char* text : {"", "12a", ",", "-", "--5", "+5", "1.5", "1 000", "١٢"}) {
        EXPECT_EQ(cardinal::parse(text), std::nullopt) << text;
    }
}

TEST(WrittenCardinal, VeryLongNumbersNeverReadPastTheWordTables) {
    // Thirty digits in groups reach far past what one group of
    // quintillions can name.
    const std::string thirty = "999,999,999,999,999,999,999,999,999,999";
    const auto spoken = cardinal::parse(thirty);
    ASSERT_TRUE(spoken);
    // Thirty nines still fit 128 bits; the count in front of "quintillion" is then
    // 999,999,999,999.
    EXPECT_NE(spoken->find("quintillion"), std::string::npos);
    EXPECT_TRUE(cardinal::parse("-" + thirty));

    // Forty digits do not fit 128 bits in groups; without commas they are a
    // code read digit by digit.
    const std::string forty = "9999,9999,9999,9999,9999,9999,9999,9999,9999,9999";
    EXPECT_EQ(cardinal::parse(forty), std::nullopt);
    std::string fortyDigits(40, '9');
    const auto spelled = cardinal::parse(fortyDigits);
    ASSERT_TRUE(spelled);
    // `rfind` with position 0 can match only at the start, so this is a prefix check.
    EXPECT_EQ(spelled->rfind("nine nine", 0), 0U);
}

} // namespace
} // namespace textnorm::tn::en
