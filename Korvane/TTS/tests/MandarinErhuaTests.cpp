/*
 * Checks the two halves of erhua handling: deciding whether a final 儿 is a suffix, and folding
 * syllables flagged as suffixes into the syllable before them.
 */
#include "Korvane/TTS/RaruraVav/G2P/Mandarin/MandarinErhua.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace korvane {
namespace {

using Syllable = MandarinPinyinNormalizer::Syllable;
using Characters = std::vector<std::string>;

// The last flag marks a syllable waiting to be merged. The flag before it marks one that has
// absorbed a suffix, as the merged results below show.
Syllable suffix() {
    return Syllable{"er", 5, false, true};
}

TEST(MandarinErhuaTest, DecidesFromTheWordAndWhatPrecedesIt) {
    struct Case {
        Characters word, preceding;
        bool expected;
    };
    // A word that is 儿 alone is judged by the characters before it: 妻 refuses it, 院 accepts it,
    // and with nothing before it there is no suffix. 婴儿 is refused even behind 老, and 兒 behaves
    // like 儿.
    const std::vector<Case> cases = {
        {{"玩", "儿"}, {}, true},
        {{"女", "儿"}, {}, false},
        {{"儿"}, {"妻"}, false},
        {{"儿"}, {"小", "院"}, true},
        {{"儿"}, {}, false},
        {{"婴", "幼", "儿"}, {}, false},
        {{"老", "婴", "儿"}, {}, false},
        {{"女", "兒"}, {}, false},
        {{"玩", "兒"}, {}, true},
        {{"玩"}, {}, false},
        {{}, {"玩"}, false},
        {{"儿"}, {"我", "玩"}, true},
    };
    for (const Case& c : cases) {
        std::string word;
        for (const auto& character : c.word) word += character;
        EXPECT_EQ(MandarinErhua::isSuffix(c.word, c.preceding), c.expected) << word << " after " << c.preceding.size();
    }
}

TEST(MandarinErhuaTest, MergeFoldsSuffixesAndMovesSeparatorsAlong) {
    std::vector<Syllable> one = {{"wan", 2}, suffix()};
    MandarinErhua::merge(one);
    EXPECT_EQ(one, (std::vector<Syllable>{{"wan", 2, true, false}}));

    std::vector<Syllable> syllables = {{"a", 1}, {"b", 2}, suffix(), {"c", 3}, suffix()};
    std::vector<bool> slashes = {false, false, true, false, true};
    MandarinErhua::merge(syllables, slashes);
    EXPECT_EQ(syllables, (std::vector<Syllable>{{"a", 1}, {"b", 2, true, false}, {"c", 3, true, false}}));
    // A suffix hands its separator to the syllable after it: the flag at index 2 ends up on c. The
    // last suffix has no successor, so its flag goes.
    EXPECT_EQ(slashes, (std::vector<bool>{false, false, true}));

    // No merge happens for a suffix with tone 2, after another "er", at the start of the list, or
    // with the base "r".
    const std::vector<std::vector<Syllable>> unchanged = {
        {Syllable{"er", 2, false, true}},
        {{"er", 2}, suffix()},
        {suffix(), {"ma", 1}},
        {{"ma", 1}, Syllable{"r", 5, false, true}},
    };
    for (auto list : unchanged) {
        auto before = list;
        MandarinErhua::merge(list);
        EXPECT_EQ(list, before);
    }
}

} // namespace
} // namespace korvane
