/*
 * Checks how amounts of money are read, from a bare "$5" to cents, scale suffixes and a scale word
 * that follows. Whole words go through currency() first; then the steps are checked alone: taking
 * off the sign, taking off the scale, and wording the number with cents or with a scale. Those
 * steps return nullopt when a shape does not fit, which leaves room for a plainer reading.
 * scaled() differs in that it looks at a list of words and reports how many it used.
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

// A zero whole part is left out when there are cents, and zero cents are left out too, so "$0.99"
// is "99 cents" but "$0.00" is still "0 dollars". The unit is singular for exactly one, and cents
// lose their leading zero: "$12.05" ends in "5 cents".
TEST(VireonCurrencyTest, AmountsReadWithUnitAndCents) {
    // A minus sign may stand before or after the currency sign, and it turns off the cents
    // reading: "-$1.50." becomes "minus 1 point 50 dollars.". A leading zero as in "$05.50", a
    // missing whole part as in "$.50" and a sign at both ends are declined outright.
    const std::vector<std::pair<std::string, Spoken>> cases = {
        {"$0.99", "99 cents"},
        {"$0.00", "0 dollars"},
        {"$0.01", "1 cent"},
        {"$1.50", "1 dollar and 50 cents"},
        {"$12.05", "12 dollars and 5 cents"},
        {"$2.01", "2 dollars and 1 cent"},
        {"$1.00", "1 dollar"},
        {"$1,234.56", "1 thousand 234 dollars and 56 cents"},
        {"$1234.56", "1 thousand 234 dollars and 56 cents"},
        {"$1,234,567.10", "1 million 234 thousand 567 dollars and 10 cents"},
        // Badly grouped or with one decimal: read as a plain number.
        {"$12,34.56", "1 thousand 234 point 56 dollars"},
        {"$1234,567.89", "1 million 234 thousand 567 point 89 dollars"},
        {"$5.5", "5 point 5 dollars"},
        {"$5.555", "5 point 555 dollars"},
        {"$5", "5 dollars"},
        {"$1", "1 dollar"},
        {"$1,000,000", "1 million dollars"},
        {"$5.", "5 dollars."},
        {"$5.50,", "5 dollars and 50 cents,"},
        {"5$", "5 dollars"},
        {"5\u20AC", "5 euros"},
        {"\u20AC1", "1 euro"},
        {"\u00A32.50", "2 pounds and 50 cents"},
        {"\u00A31,250.99", "1 thousand 250 pounds and 99 cents"},
        {"\u00A51", "1 yen"},
        {"\u00A5500", "500 yen"},
        {"\u00A55.50", "5 yen and 50 cents"},
        {"1\u00A2", "1 cent"},
        {"50\u00A2", "50 cents"},
        // Cents take no cents of their own.
        {"1.50\u00A2", "1 point 50 cents"},
        {"-$5", "minus 5 dollars"},
        {"-$1.50.", "minus 1 point 50 dollars."},
        {"$-5", "minus 5 dollars"},
        {"-5$", "minus 5 dollars"},
        // Scale suffixes, matched case-sensitively.
        {"$2m", "2 million dollars"},
        {"$2M", "2 million dollars"},
        {"$2mn", "2 million dollars"},
        {"$2.5m", "2 point 5 million dollars"},
        {"$3bn!", "3 billion dollars!"},
        {"$3BN", "3 billion dollars"},
        {"$3B", "3 billion dollars"},
        {"$1tn", "1 trillion dollars"},
        {"\u20AC10k", "10 thousand euros"},
        {"$4thousand", "4 thousand dollars"},
        {"5m\u20AC", "5 million euros"},
        {"\u00A23K", "3 thousand cents"},
        {"$2Bn", std::nullopt},
        {"$km", std::nullopt},
        {"$05m", std::nullopt},
        {"$.50", std::nullopt},
        {"$", std::nullopt},
        {"\u20AC.", std::nullopt},
        {"$05.50", std::nullopt},
        {"$1.2.3", std::nullopt},
        {"$5$", std::nullopt},
        {"5", std::nullopt},
        {"", std::nullopt},
        {"--$5", std::nullopt},
    };
    for (const auto& [word, spoken] : cases) EXPECT_EQ(currency(scalarsOf(word)), spoken) << word;
}

TEST(VireonCurrencyTest, SignBeforeOrAfterTheNumber) {
    // A sign at the front wins over one at the end, so the second sign in the pound row stays in
    // the number. The number is not checked at this step and may be empty or hold letters.
    const std::vector<std::tuple<std::string, Currency, std::string>> cases = {
        {"$5", Currency::dollar, "5"},          {"5$", Currency::dollar, "5"},
        {"\u20AC", Currency::euro, ""},         {"\u00A3x\u00A5", Currency::pound, "x\u00A5"},
        {"12\u00A5", Currency::yen, "12"},      {"\u00A2", Currency::cent, ""},
    };
    for (const auto& [text, expectedCurrency, number] : cases) {
        const std::u32string scalars = scalarsOf(text);
        const std::optional<SignedAmount> amount = splitSymbol(scalars);
        // Reading through an empty optional is undefined, so a missing amount must end the test
        // before the fields are compared.
        ASSERT_TRUE(amount.has_value()) << text;
        EXPECT_EQ(amount->currency, expectedCurrency) << text;
        EXPECT_EQ(utf8Of(amount->number), number) << text;
    }
    // Without a sign at either end there is nothing to split, even when one stands in the middle
    // as in "5$5".
    EXPECT_FALSE(splitSymbol(U"").has_value());
    EXPECT_FALSE(splitSymbol(U"5").has_value());
    EXPECT_FALSE(splitSymbol(U"5$5").has_value());
}

TEST(VireonCurrencyTest, ScaleSuffixesNeedADigitBeforeThem) {
    // The suffix is cut off and returned as its full word, while the number keeps its decimals:
    // "2.5m" gives "2.5" and "million".
    const std::vector<std::tuple<std::u32string, std::u32string, std::string>> cases = {
        {U"2.5m", U"2.5", "million"}, {U"5mn", U"5", "million"}, {U"7bn", U"7", "billion"},
        {U"1tn", U"1", "trillion"},   {U"3k", U"3", "thousand"},  {U"9million", U"9", "million"},
    };
    for (const auto& [number, amount, scale] : cases) {
        const std::optional<ScaledNumber> split = splitScale(number);
        ASSERT_TRUE(split.has_value()) << utf8Of(number);
        EXPECT_EQ(split->number, amount) << utf8Of(number);
        EXPECT_EQ(split->scale, scale) << utf8Of(number);
    }
    // The character right before the suffix must be a digit, which rules out "km", "5.m" and "5
    // m". "5Bn" fails because the mixed-case form is not a known suffix.
    for (const std::u32string number : {U"km", U"m", U"5Bn", U"5", U"", U"5.m", U"5 m"}) {
        EXPECT_FALSE(splitScale(number).has_value()) << utf8Of(number);
    }
    // The unit is plural after a scale even when the number is 1, unlike a plain "$1". Punctuation
    // left on the number, as in "5,", is refused because it would end up in the middle of the
    // phrase.
    EXPECT_EQ(withScale(U"2.5", "billion", Currency::euro), Spoken("2 point 5 billion euros"));
    EXPECT_EQ(withScale(U"3", "thousand", Currency::cent), Spoken("3 thousand cents"));
    EXPECT_EQ(withScale(U"1", "million", Currency::dollar), Spoken("1 million dollars"));
    EXPECT_EQ(withScale(U"5,", "million", Currency::dollar), std::nullopt);
    EXPECT_EQ(withScale(U"x", "million", Currency::dollar), std::nullopt);
}

TEST(VireonCurrencyTest, CentsOnlyWithTwoDecimalsAndAWellFormedWholePart) {
    EXPECT_EQ(withCents(U"3.05", Currency::euro), Spoken("3 euros and 5 cents"));
    EXPECT_EQ(withCents(U"2.01", Currency::pound), Spoken("2 pounds and 1 cent"));
    EXPECT_EQ(withCents(U"1,000.00", Currency::yen), Spoken("1 thousand yen"));
    // Commas must be absent or split the whole part into groups of three, and exactly two decimals
    // must follow. A refusal here does not silence the amount: currency() still reads "$5.5" as "5
    // point 5 dollars".
    for (const std::u32string number : {U"5", U".50", U"5.5", U"5.505", U"5.5a", U"1,23.45", U"1234,567.00",
                                        U",123.45", U"1,,234.56", U"-5.50", U"05.50", U"5.-5"}) {
        EXPECT_EQ(withCents(number, Currency::dollar), std::nullopt) << utf8Of(number);
    }
}

TEST(VireonCurrencyTest, AScaleWordAfterTheAmountUsesTwoWords) {
    // The 2 is the number of words replaced, the amount and its scale word, so "more" in the pound
    // row is left for later. Punctuation on the scale word moves behind the unit: "million."
    // becomes "million dollars.". Punctuation on the amount itself, as in "$5, million", separates
    // the two and stops the rule.
    const std::vector<std::pair<std::string, std::optional<WordsRewrite>>> cases = {
        {"$5 million", WordsRewrite{"5 million dollars", 2}},
        {"$5 million.", WordsRewrite{"5 million dollars.", 2}},
        {"\u20AC2.5 billion", WordsRewrite{"2 point 5 billion euros", 2}},
        {"5\u00A3 thousand, more", WordsRewrite{"5 thousand pounds,", 2}},
        {"$1 trillion", WordsRewrite{"1 trillion dollars", 2}},
        {"$5 Million", std::nullopt},
        {"$5 millions", std::nullopt},
        {"$5 m", std::nullopt},
        {"$5, million", std::nullopt},
        {"$x million", std::nullopt},
        {"5 million", std::nullopt},
        {"$5", std::nullopt},
    };
    for (const auto& [text, expected] : cases) {
        const std::vector<std::u32string> words = wordsOf(text);
        EXPECT_EQ(scaled(words), expected) << text;
    }
    // Not a scaled amount: the first word is money on its own, the second a word.
    EXPECT_EQ(currency(U"$5"), Spoken("5 dollars"));
}

} // namespace
} // namespace korvane
