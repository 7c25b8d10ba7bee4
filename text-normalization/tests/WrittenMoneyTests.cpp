/*
 * Checks how written money amounts are spoken, with currency names, cents, scales and rates. Whole
 * texts go to parse in four tables, including one for full stops that end a sentence and one for
 * refusals. The last test calls amountWords directly, which also accepts negative numbers although
 * parse refuses "-$5".
 */
#include "tn/en/Money.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

namespace textnorm::tn::en::money {
namespace {

// Trailing zeros do not count, so "1.500" is still one dollar fifty cents. "1.505" has a third
// digit that cents can't express and is read as a decimal. A zero part is left out, unless both
// are zero: "$0.00" gives "zero dollars".
TEST(WrittenMoney, SpeaksPlainAmountsWithTheirUnits) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"$1", "one dollar"},
        {"$1,250", "one thousand two hundred and fifty dollars"},
        {"$1005", "one thousand and five dollars"},
        {"¥500", "five hundred yen"},
        {"$0", "zero dollars"},
        {"$1.50", "one dollar fifty cents"},
        {"$1.500", "one dollar fifty cents"},
        {"$1.505", "one point five zero five dollars"},
        {"$.125", "point one two five dollars"},
        {"$.50", "fifty cents"},
        {"$0.01", "one cent"},
        {"$0.00", "zero dollars"},
        {"$5.00", "five dollars"},
        {"$1.01", "one dollar one cent"},
        {"£2.50", "two pounds fifty pence"},
        {"US$5", "five us dollars"},
        {"  $25  ", "twenty five dollars"},
    };
    for (const auto& [text, expected] : cases) {
        EXPECT_EQ(parse(text), expected) << text;
    }
}

// A scaled amount takes the plural even for one: "$1M" is "one million dollars". Scale letters
// work in either case, as in "$5m" and "$5M".
TEST(WrittenMoney, SpeaksScaledAmountsAndRates) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"$5m", "five million dollars"},
        {"$5M", "five million dollars"},
        {"$5 million", "five million dollars"},
        {"$1M", "one million dollars"},
        {"£3k", "three thousand pounds"},
        {"$1,500 million", "one thousand five hundred million dollars"},
        {"$1.5 million", "one point five million dollars"},
        {"€2.25B", "two point two five billion euros"},
        {"$25/hr", "twenty five dollars per hour"},
        {"€3 / d", "three euros per day"},
    };
    for (const auto& [text, expected] : cases) {
        EXPECT_EQ(parse(text), expected) << text;
    }
}

// The final dots belong to the sentence, not the number, so "$5." is five dollars and a full stop,
// with no cents.
TEST(WrittenMoney, KeepsASentenceFinalFullStop) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"$5.", "five dollars."},
        {"$5.50.", "five dollars fifty cents."},
        {"$1,250...", "one thousand two hundred and fifty dollars..."},
    };
    for (const auto& [text, expected] : cases) {
        EXPECT_EQ(parse(text), expected) << text;
    }
}

// Rate units must match exactly: "$25/hr" is read above, "HR" and "hour" are not. Thousands commas
// work with a scale word, but not together with decimals.
TEST(WrittenMoney, RefusesWhatIsNoAmount) {
    for (const char* text : {"", "$", "US$", "5$", "-$5", "$5 dollars", "$1,500.5 million", "$25/hour", "$25/HR",
                             "$99999999999999999999", "$abc", "25"}) {
        EXPECT_EQ(parse(text), std::nullopt) << text;
    }
}

// "and" joins a last part below one hundred, so 1005 gives "one thousand and five". 2000 has no
// such part and gets none.
TEST(WrittenMoney, AmountWordsPutsAndBeforeTheLastGroup) {
    EXPECT_EQ(amountWords(250), "two hundred and fifty");
    EXPECT_EQ(amountWords(2000), "two thousand");
    EXPECT_EQ(amountWords(1005), "one thousand and five");
    EXPECT_EQ(amountWords(-3), "minus three");
}

} // namespace
} // namespace textnorm::tn::en::money
