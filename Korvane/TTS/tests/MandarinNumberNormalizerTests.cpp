/*
 * Compares normalized text with the Mandarin reading expected for it, using one table of input and
 * output pairs per topic. The tables fix which pattern wins when several could match, what happens
 * to digits that no pattern takes, and where a reading falls back from quantities to single
 * digits. Signed values and digits of other scripts also go straight to the helper functions,
 * because normalizing whole text treats them differently.
 */
#include "Korvane/TTS/RaruraVav/G2P/Mandarin/MandarinNumberNormalizer.h"

#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <utility>
#include <vector>

namespace korvane {
namespace {

using Cases = std::vector<std::pair<std::string, std::string>>;

// The input is streamed into the message because EXPECT_EQ goes on after a mismatch, so one run
// can report several pairs of the same table.
void expectNormalized(const Cases& cases) {
    for (const auto& [text, expected] : cases) EXPECT_EQ(MandarinNumberNormalizer::normalize(text), expected) << text;
}

TEST(MandarinNumberNormalizerTest, DatesAndClockTimes) {
    expectNormalized({
        {"2024年5月3日", "二零二四年五月三日"},
        {"2024年5月3号", "二零二四年五月三日"},
        {"2024-01-15", "二零二四年一月十五日"},
        {"2024/1/15", "二零二四年一月十五日"},
        {"2024年10月", "二零二四年十月"},
        {"2024年", "二零二四年"},
        {"08:05", "八点五分"},
        {"12:00", "十二点零分"},
        {"12:30:45", "十二点三十分四十五秒"},
        {"会议在12:30开始", "会议在十二点三十分开始"},
    });
}

// A fraction is read denominator first, so 3/4 gives 四分之三, while three slashed parts were a date
// above. In 1.2.3 the decimal takes 1.2, and the rest keeps its point with only the digit read.
TEST(MandarinNumberNormalizerTest, CurrenciesPercentagesFractionsAndDecimals) {
    expectNormalized({
        {"¥100", "一百元"},
        {"￥100", "一百元"},
        {"$3.50", "三点五美元"},
        {"€2", "二欧元"},
        {"£0.99", "零点九九英镑"},
        {"50%", "百分之五十"},
        {"3.5%", "百分之三点五"},
        {"3/4", "四分之三"},
        {"3.14", "三点一四"},
        {"3.10", "三点一"},
        {"3.0", "三"},
        {"3.00", "三"},
        {"0.5", "零点五"},
        {"1.2.3", "一点二.三"},
    });
}

// Digits are grouped by four: 100010 splits into 10 and 0010, giving 十万, one 零 for the gap, then
// 一十. Seventeen digits are read one by one, and twenty, too many for a signed 64-bit integer, stay
// as they are.
TEST(MandarinNumberNormalizerTest, IntegersUseGroupUnitsAndOneZeroPerGap) {
    expectNormalized({
        {"0", "零"},
        {"2", "二"},
        {"10", "十"},
        {"15", "十五"},
        {"20", "二十"},
        {"101", "一百零一"},
        {"110", "一百一十"},
        {"1005", "一千零五"},
        {"1050", "一千零五十"},
        {"10000", "一万"},
        {"10010", "一万零一十"},
        {"100010", "十万零一十"},
        {"100001000", "一亿一千"},
        {"100000001", "一亿零一"},
        {"12345678", "一千二百三十四万五千六百七十八"},
        {"100000000", "一亿"},
        {"1000000000000", "一兆"},
        {"007", "七"},
        {"12345678901234567", "一二三四五六七八九零一二三四五六七"},
        {"12345678901234567890", "12345678901234567890"},
        {"-5", "-五"},
        {"没有数字", "没有数字"},
    });
}

TEST(MandarinNumberNormalizerTest, DigitsOfOtherScriptsAreReadByValueWhereTheyFitNoInteger) {
    EXPECT_EQ(MandarinNumberNormalizer::digitString("٣.٥-x"), "三点五负");
    // Not ASCII, so not an integer: left in place.
    EXPECT_EQ(MandarinNumberNormalizer::normalize("٣٤"), "٣٤");
    EXPECT_EQ(MandarinNumberNormalizer::decimal("١.٥"), "一点五");
}

TEST(MandarinNumberNormalizerTest, CardinalReadsSignedValues) {
    EXPECT_EQ(MandarinNumberNormalizer::cardinal(-5), "负五");
    EXPECT_EQ(MandarinNumberNormalizer::cardinal(0), "零");
    // The magnitude of this value does not fit std::int64_t, so negating it in that type would
    // overflow.
    EXPECT_EQ(MandarinNumberNormalizer::cardinal(std::numeric_limits<std::int64_t>::min()),
              "负九二二三三七二零三六八五四七七五八零八");
}

} // namespace
} // namespace korvane
