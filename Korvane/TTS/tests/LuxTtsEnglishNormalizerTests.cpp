/*
 * Pins the exact text the normalizer produces from English input, spaces included. Whole-text
 * normalization is tested first, then the helpers for punctuation, number words and dollar amounts
 * on their own. Expansions build on each other: a dollar amount first becomes numerals with unit
 * words, and those numerals are then spelled out. Since each step pads its own result with spaces,
 * double spaces in the expected strings are part of the contract.
 */
#include "Korvane/TTS/LuxTTS/G2P/LuxTtsEnglishNormalizer.h"

#include <gtest/gtest.h>

namespace korvane {
namespace {

using Normalizer = LuxTtsEnglishNormalizer;

struct TextCase {
    std::string input;
    std::string expected;
};

TEST(LuxTtsEnglishNormalizerTest, NumbersMoneyAndFractionsBecomeWords) {
    // "$3.50" becomes " 3 dollars, 50 cents ", then each numeral turns into a padded word, which
    // doubles the spaces. Digit-group commas go before the number is read; the commas in "one
    // million, two hundred…" come from the number words. Four-digit years are read in pairs,
    // except 2000 and 2005, which read as cardinals. Ordinal suffixes must be lower case, so "1ST"
    // is a number followed by "ST".
    const TextCase cases[] = {
        {"£1,000", " one thousand  pounds"},
        {"$3.50", "  three  dollars,  fifty  cents "},
        {"$1.01", "  one  dollar,  one  cent "},
        {"$0.5", "  five  cents "},
        {"$1", "  one  dollar "},
        {"$0", " zero dollars "},
        {"1/2", " one half "},
        {"1/4", " one quarter "},
        {"3/4", " three quarters "},
        {"5/2", " five halves "},
        {"2/3", " two third "},
        {"3/5", " three fifth "},
        {"2000", " two thousand "},
        {"2005", " two thousand five "},
        {"1900", " nineteen hundred "},
        {"1905", " nineteen oh five "},
        {"2019", " twenty nineteen "},
        {"1000", " one thousand "},
        {"3000", " three thousand "},
        {"1,234,567", " one million, two hundred thirty-four thousand, five hundred sixty-seven "},
        {"3.5%", " three  point  five  percent"},
        {"21st", " twenty-first "},
        {"3rd and 12th", " third  and  twelfth "},
        {"1ST", " one ST"},
        {"9223372036854775808", " zero "},
        {"the 1990s", "the  nineteen ninety s"},
    };
    for (const auto& c : cases) EXPECT_EQ(Normalizer::normalize(c.input), c.expected) << c.input;
}

TEST(LuxTtsEnglishNormalizerTest, AbbreviationsAreWholeWordsOfAnyCase) {
    // The period after an abbreviation stays, as in "doctor. Smith". "Stone" guards against
    // replacing the "St" inside a longer word.
    const TextCase cases[] = {
        {"Dr. Smith", "doctor. Smith"},
        {"DR Who and dr no", "doctor Who and doctor no"},
        {"Stone", "Stone"},
        {"Mrs and Mr", "misess and mister"},
        {"St. Paul's, etc.", "saint. Paul's, et cetera."},
        {"btw ltd", "by the way limited"},
        {"Drs", "doctors"},
        {"plain words, nothing else!", "plain words, nothing else!"},
    };
    for (const auto& c : cases) EXPECT_EQ(Normalizer::normalize(c.input), c.expected) << c.input;
}

TEST(LuxTtsEnglishNormalizerTest, TypographicPunctuationFoldsToAscii) {
    // Three dots of any listed kind become the single character "…", which is not ASCII; a fourth
    // dot is left over.
    const TextCase cases[] = {
        {"你好，世界。", "你好,世界."},
        {"！？；：、", "!?;:,"},
        {"‘a’ “b”", "'a' \"b\""},
        {"wait... ⋯ ··· ・・・", "wait… … … …"},
        {"....", "…."},
    };
    for (const auto& c : cases) EXPECT_EQ(Normalizer::mapPunctuations(c.input), c.expected) << c.input;
}

TEST(LuxTtsEnglishNormalizerTest, CardinalAndOrdinalWords) {
    // Commas separate groups of thousands and empty groups are skipped: 1000001 is "one million,
    // one".
    const std::pair<std::int64_t, std::string> cardinals[] = {
        {0, "zero"},
        {19, "nineteen"},
        {20, "twenty"},
        {21, "twenty-one"},
        {101, "one hundred one"},
        {1000, "one thousand"},
        {1000001, "one million, one"},
        {2000000000000, "two trillion"},
        {-42, "minus forty-two"},
    };
    for (const auto& [value, words] : cardinals) EXPECT_EQ(Normalizer::cardinalWords(value), words) << value;

    // Just the last word changes, whether a space or a hyphen precedes it.
    const TextCase ordinals[] = {
        {"twenty", "twentieth"},
        {"twenty-one", "twenty-first"},
        {"one hundred twenty-one", "one hundred twenty-first"},
        {"twelve", "twelfth"},
        {"one hundred", "one hundredth"},
        {"eight", "eighth"},
    };
    for (const auto& c : ordinals) EXPECT_EQ(Normalizer::ordinalize(c.input), c.expected) << c.input;

    // Text without a leading number, or with one too large for 64 bits, comes back unchanged.
    const TextCase tokens[] = {
        {"21st", "twenty-first"}, {"3rd", "third"}, {"abc", "abc"}, {"99999999999999999999th", "99999999999999999999th"}};
    for (const auto& c : tokens) EXPECT_EQ(Normalizer::ordinalWords(c.input), c.expected) << c.input;
}

TEST(LuxTtsEnglishNormalizerTest, DollarAmountsKeepTheirNumerals) {
    // The input is the amount without its sign. More than one point leaves the text as it is
    // before "dollars"; an empty or zero cents part is left out, and an amount of nothing reads
    // "zero dollars".
    const TextCase cases[] = {
        {"3.50", " 3 dollars, 50 cents "},
        {"1.2.3", " 1.2.3 dollars "},
        {"2.", " 2 dollars "},
        {"0.00", " zero dollars "},
    };
    for (const auto& c : cases) EXPECT_EQ(Normalizer::expandDollars(c.input), c.expected) << c.input;
}

} // namespace
} // namespace korvane
