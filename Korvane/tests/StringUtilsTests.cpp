/*
 * Checks the edit distance on UTF-8 text and on vectors of elements.
 */
#include "Korvane/Shared/StringUtils.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using korvane::StringUtils;

TEST(StringUtils, LevenshteinOnTexts) {
    struct Case {
        const char* first;
        const char* second;
        int distance;
    };
    // Text is compared by what a reader sees as one character. Both spellings of é are equal, and
    // a flag, made of two code points, counts as one edit although both of its code points change.
    const Case cases[] = {
        {"kitten", "sitting", 3},
        {"", "abc", 3},
        {"abc", "", 3},
        {"same", "same", 0},
        {"", "", 0},
        {"\xC3\xA9", "e\xCC\x81", 0}, // precomposed é and e + combining acute
        {"caf\xC3\xA9", "cafe", 1},
        {"\xF0\x9F\x87\xA9\xF0\x9F\x87\xAA", "\xF0\x9F\x87\xAB\xF0\x9F\x87\xB7", 1}, // one flag for another
        {"\xD0\xBF\xD1\x80\xD0\xB8", "\xD0\xBF\xD0\xB8", 1},                         // при / пи
    };
    for (const auto& c : cases) {
        EXPECT_EQ(StringUtils::levenshteinDistance(std::string_view(c.first), std::string_view(c.second)), c.distance)
            << c.first << " / " << c.second;
    }
}

TEST(StringUtils, LevenshteinOnElements) {
    const std::vector<std::string> spoken = {"the", "quick", "brown", "fox"};
    const std::vector<std::string> written = {"the", "quack", "fox", "jumps"};
    // Replace "quick" with "quack", drop "brown", keep "fox", add "jumps": three edits. Whole
    // words are the units, so the letters changed inside a word do not add up.
    EXPECT_EQ(StringUtils::levenshteinDistance(spoken, written), 3);
    EXPECT_EQ(StringUtils::levenshteinDistance(std::vector<int>{}, std::vector<int>{1, 2}), 2);
    EXPECT_EQ(StringUtils::levenshteinDistance(std::vector<int>{1, 2, 3}, std::vector<int>{1, 2, 3}), 0);
}
