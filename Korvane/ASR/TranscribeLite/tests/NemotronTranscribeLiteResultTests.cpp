/*
 * Checks the text, speaker turns and speed that a result derives from its words and timings.
 */
#include "Korvane/ASR/TranscribeLite/NemotronTranscribeLiteResult.h"

#include <gtest/gtest.h>

namespace korvane {
namespace {

using Word = NemotronTranscribeLiteWord;
using Turn = NemotronTranscribeLiteResult::Turn;

TEST(NemotronTranscribeLiteResultTest, EmptyResultHasNoTextNoTurnsAndNoSpeed) {
    NemotronTranscribeLiteResult result;
    result.durationSeconds = 3;
    EXPECT_EQ(result.text(), "");
    EXPECT_TRUE(result.turns().empty());
    // No processing time gives a speed of 0, not a division by zero; with 0.5 s for 3 s of audio
    // it is 3 / 0.5 = 6.
    EXPECT_EQ(result.rtfx(), 0);
    result.timings.totalSeconds = 0.5;
    EXPECT_DOUBLE_EQ(result.rtfx(), 6);
}

TEST(NemotronTranscribeLiteResultTest, TurnsFollowTheSpeakerOfTheirFirstWord) {
    NemotronTranscribeLiteResult result;
    result.words = {{"a", 0.1, 0}, {"b", 0.2, 0}, {"c", 0.3, 1}, {"d", 0.4, 0}};
    EXPECT_EQ(result.text(), "a b c d");
    // Only neighbouring words are joined, so speaker 0 returning at "d" opens a third turn.
    const auto turns = result.turns();
    ASSERT_EQ(turns.size(), 3u);
    EXPECT_EQ(turns[0], (Turn{0, 0.1, {{"a", 0.1, 0}, {"b", 0.2, 0}}}));
    EXPECT_EQ(turns[0].text(), "a b");
    EXPECT_EQ(turns[1], (Turn{1, 0.3, {{"c", 0.3, 1}}}));
    EXPECT_EQ(turns[2], (Turn{0, 0.4, {{"d", 0.4, 0}}}));

    result.words = {{"x", 0.5, std::nullopt}, {"y", 0.6, std::nullopt}};
    // Two absent speakers count as the same one.
    ASSERT_EQ(result.turns().size(), 1u);
    EXPECT_EQ(result.turns()[0], (Turn{std::nullopt, 0.5, result.words}));
}

TEST(NemotronTranscribeLiteResultTest, WordsWithANaNStartNeverMatch) {
    const Word word{"a", std::nan(""), std::nullopt};
    // NaN differs from itself, so a word holding it is unequal even to itself.
    EXPECT_NE(word, word);
    EXPECT_EQ((Word{"a", 1, std::nullopt}), (Word{"a", 1, std::nullopt}));
    EXPECT_NE((Word{"a", 1, 0}), (Word{"a", 1, std::nullopt}));
}

} // namespace
} // namespace korvane
