/*
 * Checks how spoken English amounts of money are written: the currency sign, the amount with cents
 * in two digits, and a scale word where one was spoken. Most tests go through parse, and some also
 * call the helpers that read the amount and the digits after "point". The last test feeds in
 * letters whose lower-case form has another byte length, and amounts beyond 64 bits.
 */
#include "Utf8Checks.h"
#include "itn/en/Money.h"

#include <gtest/gtest.h>

namespace textnorm::itn::en::money {
namespace {

struct MoneyCase {
    std::string text;
    std::optional<std::string> expected;
};

// Shared by the tests below; the text is printed on a mismatch, since the loop hides which case
// failed.
void expectWritten(const std::vector<MoneyCase>& cases) {
    for (const auto& [text, expected] : cases) {
        EXPECT_EQ(parse(text), expected) << text;
    }
}

// "one" demands the singular, but "five dollar" is accepted. A bare number after the dollars
// counts as cents and is padded to two digits, so "five dollars five" gives $5.05, while "one
// hundred" is too large for cents and the text is refused.
TEST(Money, WritesDollarsAndCents) {
    expectWritten({
        {"one dollars", std::nullopt},
        {"one dollar", "$1"},
        {"One Dollar", "$1"},
        {"twenty dollars", "$20"},
        {"five dollar", "$5"},
        {"a thousand dollars", "$1000"},
        {"ten united states dollars and five cents", "$10.05"},
        {"five dollars and fifty cents", "$5.50"},
        {"one dollar and one cent", "$1.01"},
        {"five dollars fifty cents", "$5.50"},
        {"five dollars fifty", "$5.50"},
        {"five dollars five", "$5.05"},
        {"five dollars one hundred", std::nullopt},
        {"fifty cents", "$0.50"},
        {"five cents", "$0.05"},
        {"one cent", "$0.01"},
        {"fifty cent", std::nullopt},
        {"five bucks", std::nullopt},
        {"five euros", std::nullopt},
        {"five pounds", std::nullopt},
        {"dollars", std::nullopt},
    });
}

// A small number followed by tens is read as hundreds: "five fifty" is 5 * 100 + 50 = 550.
TEST(Money, ReadsPricesSpokenInHundreds) {
    expectWritten({
        {"five fifty dollars", "$550"},
        {"nine ninety nine dollars", "$999"},
        {"twelve hundred dollars", "$1200"},
        // The hundreds of a larger amount are part of it, not a factor.
        {"two thousand five hundred dollars", "$2500"},
        {"one million two hundred dollars", "$1000200"},
        {"a hundred dollars", "$100"},
    });
    // Here "hundred" multiplies what stands before it, 12 * 100. In the next line it belongs to
    // the 500 that is added to 2000.
    EXPECT_EQ(parseMoneyNumber("twelve hundred"), 1200);
    EXPECT_EQ(parseMoneyNumber("two thousand five hundred"), 2500);
    // Cents below ten are no price reading; the digits are read in turn.
    EXPECT_EQ(parseMoneyNumber("five five"), 55);
    EXPECT_EQ(parseMoneyNumber("blue"), std::nullopt);
}

// A scale word directly before the currency is copied with its typed capitals, not multiplied out.
// Won and yen are accepted only with such a word, and yuan is written after the amount instead of
// as a sign in front.
TEST(Money, KeepsScaleWordsAsSpoken) {
    expectWritten({
        {"five million dollars", "$5 million"},
        {"five MILLION dollars", "$5 MILLION"},
        {"Five Million dollars", "$5 Million"},
        {"twenty five point seven five billion dollars", "$25.75 billion"},
        {"five point blue billion dollars", std::nullopt},
        {"ten billion won", "₩10 billion"},
        {"three trillion yen", "¥3 trillion"},
        {"one point five million yuan", "1.5 million yuan"},
        {"five million yuan", "5 million yuan"},
        {"ten won", std::nullopt},
        {"ten yen", std::nullopt},
        {"blue million won", std::nullopt},
    });
}

// Digits after "point" are spoken one at a time, so "fifty" is refused there. The whole part may
// be missing, which gives "$.5".
TEST(Money, ReadsDigitsAfterThePoint) {
    expectWritten({
        {"five point two five dollars", "$5.25"},
        {"five point oh five dollars", "$5.05"},
        {"point five dollars", "$.5"},
        {"five point fifty dollars", std::nullopt},
    });
    EXPECT_EQ(parseDecimalDigits("two five"), "25");
    // The result is text rather than a number, which keeps the leading zero.
    EXPECT_EQ(parseDecimalDigits("oh five"), "05");
    // No words give an empty string, which is a result and differs from the nullopt for a word
    // that is no digit.
    EXPECT_EQ(parseDecimalDigits(""), "");
    EXPECT_EQ(parseDecimalDigits("ten"), std::nullopt);
}

TEST(Money, OddTextStaysWellFormed) {
    // "İ" lower-cases to two characters, one byte longer than it was typed,
    // so byte counts of the lower-cased text do not fit the typed one.
    for (const std::string text :
         {"five \u0130 million dollars", "\u0130 five MILLION dollars", "\u0130\u0130\u0130 ten BILLION won",
          "ten MİLLİON dollars", "\u0130 point five \u0130 billion dollars", "five \u0130 dollars"}) {
        const auto written = parse(text);
        // A refusal passes as well; what is ruled out is a result cut in the middle of a
        // character.
        EXPECT_TRUE(!written || testing::isWellFormedUtf8(*written)) << text;
    }
    // Amounts past 64 bits wrap instead of failing.
    EXPECT_TRUE(parse("nine hundred ninety nine sextillion dollars"));
    // These checks ask only that a value comes back, not which amount it holds.
    EXPECT_TRUE(parse("nine hundred sextillion hundred dollars"));
    EXPECT_TRUE(parse("nine sextillion dollars and nine sextillion cents"));
    EXPECT_TRUE(parse("nine sextillion point five trillion dollars"));
}

} // namespace
} // namespace textnorm::itn::en::money
