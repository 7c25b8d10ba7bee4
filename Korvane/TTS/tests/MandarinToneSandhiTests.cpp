/*
 * Checks how Mandarin tones shift with their neighbours, first over a bare list of syllables, then
 * with word ranges and part-of-speech tags that change the outcome. Both functions rewrite the
 * syllables in place, so a test builds a list, applies the rules and compares the tones alone. A
 * further table covers the grouping of words, with one flag per word telling whether a separator
 * stands before it.
 */
#include "Korvane/TTS/RaruraVav/G2P/Mandarin/MandarinToneSandhi.h"
#include "Korvane/TTS/RaruraVav/G2P/Mandarin/MandarinToneSandhiPOS.h"
#include "Korvane/TTS/RaruraVav/G2P/Mandarin/MandarinWordBoundaries.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace korvane {
namespace {

using Syllable = MandarinPinyinNormalizer::Syllable;
using Word = MandarinWordBoundaries::Word;

std::vector<int> tones(const std::vector<Syllable>& syllables) {
    std::vector<int> result;
    for (const auto& syllable : syllables) result.push_back(syllable.tone);
    return result;
}

// bu turns to tone 2 before a tone 4 and otherwise stays. yi turns to 2 before a tone 4 and to 4
// before tone 1, but keeps 1 before the neutral tone 5. In a run of third tones only the last one
// keeps 3, so five of them give 2, 2, 2, 2, 3.
TEST(MandarinToneSandhiTest, BuYiAndThirdTonesChangeAsSpoken) {
    const std::vector<std::pair<std::vector<Syllable>, std::vector<int>>> cases = {
        {{{"bu", 4}, {"shi", 4}}, {2, 4}},
        {{{"bu", 4}, {"dui", 4}}, {2, 4}},
        {{{"bu", 4}, {"hao", 3}}, {4, 3}},
        {{{"yi", 1}, {"ge", 4}}, {2, 4}},
        {{{"yi", 1}, {"tian", 1}}, {4, 1}},
        {{{"yi", 1}, {"ge", 5}}, {1, 5}},
        {{{"bu", 4}, {"yi", 1}, {"yang", 4}}, {4, 2, 4}},
        {{{"ni", 3}, {"hao", 3}}, {2, 3}},
        {{{"a", 3}, {"b", 3}, {"c", 3}, {"d", 3}, {"e", 3}}, {2, 2, 2, 2, 3}},
        {{{"hao", 3}}, {3}},
    };
    // The pair is copied, not bound by reference, because the table is const and apply needs a
    // list it can change.
    for (auto [syllables, expected] : cases) {
        MandarinToneSandhi::apply(syllables);
        EXPECT_EQ(tones(syllables), expected) << syllables.front().base << " " << syllables.size();
    }
}

TEST(MandarinToneSandhiTest, WordsAndTagsRefineTheRules) {
    std::vector<Syllable> shiBuShi = {{"shi", 4}, {"bu", 4}, {"shi", 4}};
    // Between two verbs bu keeps tone 4, although the bare pair bu shi above turns it to 2.
    MandarinToneSandhiPOS::apply(shiBuShi, {{0, 1}, {1, 2}, {2, 3}}, {"v", "d", "v"});
    EXPECT_EQ(tones(shiBuShi), (std::vector<int>{4, 4, 4}));

    std::vector<Syllable> numeral = {{"yi", 1}, {"ge", 4}};
    // As a word of its own tagged m, yi keeps its tone before the measure word. When one range
    // covers both syllables, as below, the usual change to 2 applies despite the same tag.
    MandarinToneSandhiPOS::apply(numeral, {{0, 1}, {1, 2}}, {"m", "q"});
    EXPECT_EQ(tones(numeral), (std::vector<int>{1, 4}));
    std::vector<Syllable> inWord = {{"yi", 1}, {"ge", 4}};
    MandarinToneSandhiPOS::apply(inWord, {{0, 2}}, {"m"});
    EXPECT_EQ(tones(inWord), (std::vector<int>{2, 4}));

    std::vector<Syllable> thirds = {{"a", 3}, {"b", 3}, {"c", 3}};
    // Ranges are half-open: {0, 2} holds a and b, {2, 3} holds c. b still turns to 2, so a run of
    // third tones reaches across the word edge. With no words at all, the last check shows third
    // tones left alone.
    MandarinToneSandhiPOS::apply(thirds, {{0, 2}, {2, 3}}, {"n", "n"});
    EXPECT_EQ(tones(thirds), (std::vector<int>{2, 2, 3}));
    std::vector<Syllable> noWords = {{"a", 3}, {"b", 3}};
    MandarinToneSandhiPOS::apply(noWords, {}, {});
    EXPECT_EQ(tones(noWords), (std::vector<int>{3, 3}));
}

// A flag of false joins a word to the one before it. For 我也很好 the flags false, false, true, false
// give 我也 and 很好, while the three words of 我很好 form a single unit. 好好 already has two syllables
// and is not merged with a following third tone.
TEST(MandarinWordBoundariesTest, SeparatorsFallBetweenMergedUnits) {
    auto word = [](std::vector<std::string> text, std::vector<int> tones) {
        return Word{std::move(text), std::move(tones)};
    };
    const std::vector<std::pair<std::vector<Word>, std::vector<bool>>> cases = {
        {{}, {}},
        {{word({"好"}, {3})}, {false}},
        {{word({"不"}, {4}), word({"好"}, {3})}, {false, false}},
        {{word({"不"}, {4}), word({"不"}, {4}), word({"好"}, {3})}, {false, true, false}},
        {{word({"好"}, {3}), word({"不"}, {4})}, {false, true}},
        {{word({"看"}, {4}), word({"一"}, {1}), word({"看"}, {4})}, {false, false, false}},
        {{word({"一"}, {1}), word({"个"}, {4}), word({"人"}, {2})}, {false, false, true}},
        {{word({"谢"}, {4}), word({"谢"}, {4}), word({"你"}, {3})}, {false, false, true}},
        {{word({"你"}, {3}), word({"好"}, {3})}, {false, false}},
        {{word({"玩"}, {2}), word({"儿"}, {5}), word({"去"}, {4})}, {false, false, true}},
        {{word({"我"}, {3}), word({"很"}, {3}), word({"好"}, {3})}, {false, false, false}},
        {{word({"我"}, {3}), word({"也"}, {3}), word({"很"}, {3}), word({"好"}, {3})}, {false, false, true, false}},
        {{word({"好", "好"}, {3, 3}), word({"走"}, {3})}, {false, true}},
    };
    for (const auto& [words, expected] : cases) {
        std::string text;
        for (const auto& w : words)
            for (const auto& c : w.text) text += c + " ";
        EXPECT_EQ(MandarinWordBoundaries::separators(words), expected) << text;
    }
}

} // namespace
} // namespace korvane
