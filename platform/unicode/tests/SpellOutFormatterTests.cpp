#include "platform/unicode/SpellOutFormatter.h"
#include "platform/unicode/UnicodeText.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>
#include <utility>
#include <vector>

namespace platform::unicode {
namespace {

TEST(SpellOutFormatterTest, EnglishWordsHaveHyphenatedTensAndNoAnd) {
    const std::vector<std::pair<std::int64_t, std::string>> cases = {
        {0, "zero"},
        {21, "twenty-one"},
        {105, "one hundred five"},
        {1234, "one thousand two hundred thirty-four"},
        {-7, "minus seven"},
        {2000000, "two million"},
    };
    for (const auto& [value, words] : cases) EXPECT_EQ(SpellOutFormatter::english(value), words) << value;
    EXPECT_TRUE(SpellOutFormatter::english(std::numeric_limits<std::int64_t>::min()).has_value());
}

TEST(SpellOutFormatterTest, NumericTypeCoversDigitsFractionsAndNumerals) {
    for (char32_t scalar : {U'5', U'²', U'½', U'Ⅻ', U'٣'}) EXPECT_TRUE(hasNumericType(scalar)) << static_cast<std::uint32_t>(scalar);
    for (char32_t scalar : {U'a', U'-', U' ', U'.'}) EXPECT_FALSE(hasNumericType(scalar)) << static_cast<std::uint32_t>(scalar);
}

TEST(SpellOutFormatterTest, WholeNumberValueReadsDigitsOfEveryScriptButNoFractions) {
    const std::pair<char32_t, long long> cases[] = {{U'7', 7}, {U'٣', 3}, {U'五', 5}, {U'Ⅻ', 12}, {U'０', 0}};
    for (const auto& [scalar, value] : cases)
        EXPECT_EQ(wholeNumberValue(scalar), value) << static_cast<std::uint32_t>(scalar);
    for (char32_t scalar : {U'½', U'a', U'-'})
        EXPECT_FALSE(wholeNumberValue(scalar)) << static_cast<std::uint32_t>(scalar);
}

} // namespace
} // namespace platform::unicode
