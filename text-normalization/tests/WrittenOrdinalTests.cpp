/*
 * Checks how written ordinals such as "22nd" are spoken. The tables pass whole texts to parse,
 * which treats a fitting suffix, a foreign one and malformed text differently. The last test calls
 * the helpers that turn cardinal words or integers into ordinal words.
 */
#include "tn/en/Ordinal.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

namespace textnorm::tn::en::ordinal {
namespace {

// 11, 12 and 13 take "th" in spite of their last digit, and so do 111 and 112. Thousands commas
// are ignored.
TEST(WrittenOrdinal, SpeaksNumbersWithTheirOwnSuffix) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"1st", "first"},
        {"22nd", "twenty second"},
        {"0th", "zeroth"},
        {"11th", "eleventh"},
        {"12th", "twelfth"},
        {"13th", "thirteenth"},
        {"111th", "one hundred eleventh"},
        {"112th", "one hundred twelfth"},
        {"1,000th", "one thousandth"},
        {"1,000,000th", "one millionth"},
        {"2,000,000th", "two millionth"},
        {" 3rd ", "third"},
    };
    for (const auto& [text, expected] : cases) {
        EXPECT_EQ(parse(text), expected) << text;
    }
}

// With the wrong suffix the number stays a cardinal. 23 is read as a number, but 101 and 1,001 are
// read digit by digit.
TEST(WrittenOrdinal, AForeignSuffixIsReadAfterTheNumber) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"2th", "two th"},
        {"11st", "eleven st"},
        {"23th", "twenty three th"},
        {"101th", "one zero one th"},
        {"1,001th", "one zero zero one th"},
    };
    for (const auto& [text, expected] : cases) {
        EXPECT_EQ(parse(text), expected) << text;
    }
}

// Suffixes are matched in lower case, so "21ST" is refused, and the twenty nines exceed 64 bits.
TEST(WrittenOrdinal, RefusesWhatIsNoWrittenOrdinal) {
    for (const char* text :
         {"", "t", "st", ",th", "21ST", "21St", "-1st", "1.5th", "a1st", "1 st", "99999999999999999999th"}) {
        EXPECT_EQ(parse(text), std::nullopt) << text;
    }
}

// Just the last word changes: "one million two" becomes "one million second". Empty text stays
// empty.
TEST(WrittenOrdinal, CardinalWordsBecomeOrdinalWords) {
    EXPECT_EQ(cardinalToOrdinal("ninety nine"), "ninety ninth");
    EXPECT_EQ(cardinalToOrdinal("one million two"), "one million second");
    EXPECT_EQ(cardinalToOrdinal("one hundred"), "one hundredth");
    EXPECT_EQ(cardinalToOrdinal("two quadrillion"), "two quadrillionth");
    EXPECT_EQ(cardinalToOrdinal(""), "");
    EXPECT_EQ(numberToOrdinalWords(0), "zeroth");
    EXPECT_EQ(numberToOrdinalWords(40), "fortieth");
    EXPECT_EQ(numberToOrdinalWords(-3), "minus third");
}

} // namespace
} // namespace textnorm::tn::en::ordinal
