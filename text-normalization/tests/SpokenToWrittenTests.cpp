#include "custom_rules/CustomRules.h"
#include "lib/SpokenToWritten.h"

#include <gtest/gtest.h>

#include <utility>
#include <vector>

namespace textnorm {
namespace {

using TextCase = std::pair<std::string, std::string>;

TEST(NormalizeInner, ConvertsOneExpression) {
    const std::vector<TextCase> cases = {
        {" five ", "5"},
        {"five", "5"},
        {"\tno numbers here \n", "no numbers here"},
        {"", ""},
        {"twenty first", "21st"},
        {"five five five one two three four", "555-1234"},
        {"john at example dot com", "john@example.com"},
        {"one dot five", "1.5"},
        {"question mark", "?"},
    };
    for (const auto& [text, expected] : cases) {
        EXPECT_EQ(normalizeInner(text), expected) << text;
    }
}

struct SentenceCase {
    std::string text;
    std::size_t maxSpanTokens = 16;
    bool aviation = false;
    bool keepLoneSecond = false;
    std::string expected;
};

TEST(NormalizeSentenceInner, ConvertsTheLongestSpans) {
    const std::vector<SentenceCase> cases = {
        {.text = "", .expected = ""},
        {.text = " \t\n", .expected = ""},
        {.text = "i have twenty five, apples", .expected = "i have 25, apples"},
        {.text = "  so   many\t\tspaces ", .expected = "so many spaces"},
        {.text = "three thousand four hundred five", .expected = "3400 5"},
        {.text = "three thousand four hundred", .expected = "3400"},
        {.text = "one twenty three", .expected = "01:23"},
        {.text = "one twenty three", .aviation = true, .expected = "123"},
        {.text = "Second", .keepLoneSecond = true, .expected = "Second"},
        {.text = "the SECOND day", .keepLoneSecond = true, .expected = "the SECOND day"},
        {.text = "twenty second", .keepLoneSecond = true, .expected = "22nd"},
        {.text = "second", .expected = "2nd"},
        {.text = "twenty five apples", .maxSpanTokens = 1, .expected = "20 5 apples"},
        {.text = "twenty five apples", .maxSpanTokens = 0, .expected = "20 5 apples"},
        {.text = "John at example dot com", .expected = "John@example.com"},
        // Telephone numbers are read as whole expressions only; in a
        // sentence the cardinal row reads these digits.
        {.text = "ring five five five one two three four", .maxSpanTokens = 4, .expected = "ring 5551 234"},
        {.text = "(five)apples", .expected = "(5) apples"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(normalizeSentenceInner(c.text, c.maxSpanTokens, c.aviation, c.keepLoneSecond), c.expected) << c.text;
    }
}

class WithCustomRules : public ::testing::Test {
protected:
    void SetUp() override { custom_rules::clearRules(); }
    void TearDown() override { custom_rules::clearRules(); }
};

TEST_F(WithCustomRules, RulesComeFirst) {
    custom_rules::addRule("gee pee you", "GPU");
    custom_rules::addRule("five", "FIVE");
    EXPECT_EQ(normalizeSentenceInner("i need a gee pee you now", 16, false, false), "i need a GPU now");
    EXPECT_EQ(normalizeSentenceInner("Gee Pee You", 16, false, false), "GPU");
    EXPECT_EQ(normalizeInner("five"), "FIVE");
    EXPECT_EQ(normalizeSentenceInner("twenty five", 16, false, false), "25");
}

TEST_F(WithCustomRules, EmptySpokenFormOnlyMatchesBlankExpressions) {
    custom_rules::addRule("", "EMPTY");
    EXPECT_EQ(normalizeInner("   "), "EMPTY");
    EXPECT_EQ(normalizeSentenceInner("   ", 16, false, false), "");
    EXPECT_EQ(normalizeSentenceInner("a b", 16, false, false), "a b");
}

} // namespace
} // namespace textnorm
