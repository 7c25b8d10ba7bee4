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

TEST(RegularExpression, ReportsGroupsWithTheirRanges) {
    auto expression = RegularExpression::make("(a)(x)?(b)");
    ASSERT_TRUE(expression);
    const auto found = expression->matchesWithGroups("\U0001F600ab axb");
    ASSERT_EQ(found.size(), 2u);
    EXPECT_EQ(found[0].groups, (std::vector<std::optional<Utf16Range>>{Utf16Range{2, 2}, Utf16Range{2, 1}, std::nullopt,
                                                                       Utf16Range{3, 1}}));
    EXPECT_EQ(found[1].groups[2], (Utf16Range{6, 1}));
}

TEST(RegularExpression, LineAnchorsNeedTheirOption) {
    const std::string text = "i) one\nii) two";
    auto plain = RegularExpression::make("^[ivx]+\\)");
    auto lines = RegularExpression::make("^[ivx]+\\)", {.anchorsMatchLines = true});
    ASSERT_TRUE(plain && lines);
    EXPECT_EQ(plain->matches(text).size(), 1u);
    EXPECT_EQ(lines->matches(text).size(), 2u);
}

TEST(RegularExpression, RewritesReadTheOriginalAndMayKeepAMatch) {
    auto expression = RegularExpression::make("(?<![0-9])([0-9]+)(?![0-9])");
    ASSERT_TRUE(expression);
    std::vector<std::string> seen;
    const auto rewritten = expression->replacingMatches("\u00E9 1 22 333", [&](const std::vector<std::string>& groups) {
        seen.push_back(groups[1]);
        if (groups[1] == "22") return std::optional<std::string>();
        return std::optional<std::string>("<" + groups[1] + groups[1] + ">");
    });
    EXPECT_EQ(rewritten, "\u00E9 <11> 22 <333333>");
    // Visited from the last match backwards.
    EXPECT_EQ(seen, (std::vector<std::string>{"333", "22", "1"}));
    const std::string untouched = "no digits \xFF";
    EXPECT_EQ(expression->replacingMatches(untouched, [](const auto&) { return std::optional<std::string>("x"); }),
              untouched);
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
