#include "platform/unicode/RegularExpression.h"

#include <gtest/gtest.h>

namespace platform::unicode {
namespace {

using Ranges = std::vector<Utf16Range>;

TEST(RegularExpression, FindsMatchesInUtf16Units) {
    auto expression = RegularExpression::make("(?<![\\p{L}\\p{M}\\p{N}_])caf\u00E9(?![\\p{L}\\p{M}\\p{N}_])",
                                              {.caseInsensitive = true});
    ASSERT_TRUE(expression);
    // The emoji before the match takes two units.
    EXPECT_EQ(expression->matches("\U0001F600 CAF\u00C9, caf\u00E9s, caf\u00E9"), (Ranges{{3, 4}, {16, 4}}));
    EXPECT_EQ(expression->matches("nothing here"), Ranges{});

    // Look-behind sees the text before the searched range.
    EXPECT_EQ(expression->firstMatch("xcaf\u00E9 caf\u00E9", {1, 4}), std::nullopt);
    EXPECT_EQ(expression->firstMatch("xcaf\u00E9 caf\u00E9", {1, 100}), (Utf16Range{6, 4}));
}

TEST(RegularExpression, EscapedPatternsMatchTheirTextLiterally) {
    for (std::string text : {"R&D", "C++", "a.b*c", "(x)[y]{z}", "^$|?\\", "3D", "#1 - \\E end", "na\u00EFve"}) {
        const std::string pattern = RegularExpression::escapedPattern(text);
        auto expression = RegularExpression::make(pattern);
        ASSERT_TRUE(expression) << pattern;
        EXPECT_EQ(expression->matches("<" + text + ">").size(), 1u) << pattern;
        EXPECT_EQ(expression->matches("<" + text.substr(1) + ">").size(), 0u) << pattern;
    }
}

TEST(RegularExpression, InvalidPatternsGiveNothing) {
    EXPECT_FALSE(RegularExpression::make("(unclosed"));
    EXPECT_FALSE(RegularExpression::make("[z-a]"));
    // The same pattern with and without the case flag are two expressions.
    EXPECT_EQ(RegularExpression::make("ab", {.caseInsensitive = true})->matches("AB ab"), (Ranges{{0, 2}, {3, 2}}));
    EXPECT_EQ(RegularExpression::make("ab")->matches("AB ab"), (Ranges{{3, 2}}));
    auto copy = *RegularExpression::make("a+");
    EXPECT_EQ(copy.pattern(), "a+");
    EXPECT_EQ(copy.matches("baaab"), (Ranges{{1, 3}}));
}

} // namespace
} // namespace platform::unicode
