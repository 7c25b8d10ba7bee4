#include "lib/TextUtilities.h"

#include <gtest/gtest.h>

namespace textnorm {
namespace {

TEST(TextUtilities, SplitsAtEveryWhiteSpaceCharacter) {
    // Tab, line feed, U+0085, no-break space, U+2028 and ideographic space.
    const auto words = splitWhitespace("  one\ttwo\nthree\u0085four\u00A0five\u2028six\u3000seven  ");
    EXPECT_EQ(words, (std::vector<std::string_view>{"one", "two", "three", "four", "five", "six", "seven"}));
    // A zero-width space is no white space.
    EXPECT_EQ(splitWhitespace("a\u200Bb").size(), 1u);
    EXPECT_TRUE(splitWhitespace(" \t\r\n").empty());
    // Plain ASCII: the vertical tab and form feed split too, the
    // information separators do not.
    EXPECT_EQ(splitWhitespace("one\vtwo\fthree\x1Cz \r"), (std::vector<std::string_view>{"one", "two", "three\x1Cz"}));
    EXPECT_EQ(splitWhitespace("one"), (std::vector<std::string_view>{"one"}));
    EXPECT_TRUE(splitWhitespace("").empty());
}

TEST(TextUtilities, TrimsAndLowerCasesFullUnicode) {
    EXPECT_EQ(trimmed("\u00A0 Two Hundred\u0085\n"), "Two Hundred");
    EXPECT_EQ(lowercased("TWO \u00C9T\u00C9"), "two \u00E9t\u00E9");
    EXPECT_EQ(lowercased("\u212A"), "k"); // Kelvin sign
}

TEST(TextUtilities, FindsUpperCaseFirstCharacters) {
    EXPECT_TRUE(startsWithUppercase("Twelve"));
    EXPECT_TRUE(startsWithUppercase("\u00C9cole"));
    EXPECT_FALSE(startsWithUppercase("twelve"));
    EXPECT_FALSE(startsWithUppercase("7-eleven"));
    EXPECT_FALSE(startsWithUppercase(""));
}

TEST(TextUtilities, ScalarSpansCoverEveryByte) {
    const std::string text = "a\u00E9\xFF\xE2\x82"
                             "b";
    const auto spans = scalarSpans(text);
    // A stray byte, then a truncated sequence whose bytes stand alone.
    ASSERT_EQ(spans.size(), 6u);
    EXPECT_EQ(spans[1].scalar, U'\u00E9');
    EXPECT_EQ(spans[1].size, 2u);
    for (std::size_t index = 2; index < 5; ++index) {
        EXPECT_EQ(spans[index].scalar, U'\uFFFD');
        EXPECT_EQ(spans[index].size, 1u);
    }
    EXPECT_EQ(spans[5].scalar, U'b');
    EXPECT_EQ(spans[5].offset, 6u);
    EXPECT_EQ(offsetOfLastScalars("Five Million", 7), 5u);
    EXPECT_EQ(offsetOfLastScalars("\u00E9t\u00E9", 3), 0u);
    EXPECT_FALSE(offsetOfLastScalars("abc", 4));
}

TEST(TextUtilities, TypedSliceMapsCutsThroughLowerCasing) {
    // "İ" lower-cases to "i" and a combining dot: one byte longer.
    const std::string typed = "\u0130 FIVE PM";
    const std::string lower = lowercased(typed);
    ASSERT_EQ(lower.size(), typed.size() + 1);
    EXPECT_EQ(typedSlice(typed, lower, lower.size() - 2, lower.size()), "PM");
    EXPECT_EQ(typedSlice(typed, lower, 4, 8), "FIVE");
    EXPECT_EQ(typedSlice(typed, lower, 0, 3), "\u0130");
    // A cut inside what "İ" became takes the lower-cased bytes.
    EXPECT_EQ(typedSlice(typed, lower, 1, 3), "\u0307");
    // Equal lengths, unequal characters: "ẞ" shrinks, "İ" grows.
    const std::string mixed = "\u1E9E\u0130";
    const std::string mixedLower = lowercased(mixed);
    ASSERT_EQ(mixedLower.size(), mixed.size());
    EXPECT_EQ(typedSlice(mixed, mixedLower, 3, 5), "\u0307");
    EXPECT_EQ(typedSlice(mixed, mixedLower, 2, 5), "\u0130");
    EXPECT_EQ(typedSlice("AB", "ab", 1, 9), "B");
}

} // namespace
} // namespace textnorm
