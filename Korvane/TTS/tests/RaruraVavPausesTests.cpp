/*
 * Checks the pause functions stage by stage on small literal inputs. Phonemes and a pause table
 * become spans, spans rewrite the token durations and yield frame ranges, and those ranges are
 * then silenced in the pitch and noise curves. Splitting uses the same spans to cut a phoneme
 * string in two. Ranges are half-open throughout, but they count different things: id positions,
 * scalars of the phoneme string, or frames.
 */
#include "Korvane/TTS/RaruraVav/Pipeline/RaruraVavPauses.h"
#include "Korvane/TTS/RaruraVav/RaruraVavError.h"

#include <gtest/gtest.h>

namespace korvane {
namespace {

using Span = RaruraVavPauses::Span;
using Range = RaruraVavPauses::Range;
using Sources = RaruraVavPauses::Sources;

// "x" is left out on purpose, so that a test can show what an unknown scalar does to the
// positions.
const RaruraVavVocab vocab({{"a", 1}, {"b", 2}, {",", 3}, {";", 4}, {" ", 5}, {"ə", 6}});

// A span holds its id positions, its target frames and its scalar offsets. Id positions run one
// ahead of the offsets because position 0 is taken before the first phoneme: in "a, b" the comma
// and space are offsets 1 to 3 and positions 2 to 4.
TEST(RaruraVavPausesSpansTest, FindsPauseRunsWithTrailingSpace) {
    struct Case {
        std::string phonemes;
        RaruraVavPauses::PauseTable pauses;
        std::vector<Span> expected;
    };
    // A space after the mark joins the run, but one before it does not. Neighbouring marks form
    // one run whose targets are not added up: two commas of 5 give 5, and 5 with 20 gives 20.
    const std::vector<Case> cases = {
        {"a, b", {{",", 12}}, {{{2, 4}, 12, {1, 3}}}},
        {"a ,b", {{",", 12}}, {{{3, 4}, 12, {2, 3}}}},
        {"a,,b", {{",", 5}}, {{{2, 4}, 5, {1, 3}}}},
        {"a,;b", {{",", 5}, {";", 20}}, {{{2, 4}, 20, {1, 3}}}},
        {"a,b;", {{",", 5}, {";", 20}}, {{{2, 3}, 5, {1, 2}}, {{4, 5}, 20, {3, 4}}}},
        {"a, b", {}, {}},
        // The unknown "x" counts as a scalar but takes no id position.
        {"xa, b", {{",", 7}}, {{{2, 4}, 7, {2, 4}}}},
    };
    for (const Case& testCase : cases)
        EXPECT_EQ(RaruraVavPauses::spans(testCase.phonemes, vocab, std::nullopt, testCase.pauses), testCase.expected)
            << testCase.phonemes;
}

TEST(RaruraVavPausesSpansTest, IgnoresPunctuationTheVocabularyOrTheSourcesLack) {
    // The comma has no id here, so it makes no span and takes no position. That puts "b" at 2 and
    // ";" at 3, although ";" is also at scalar offset 3.
    const RaruraVavVocab noComma({{"a", 1}, {"b", 2}, {";", 4}});
    EXPECT_EQ(RaruraVavPauses::spans("a,b;", noComma, std::nullopt, {{",", 5}, {";", 9}}),
              (std::vector<Span>{{{3, 4}, 9, {3, 4}}}));
    // Only offset 3 traces back to written punctuation; the table is read by
    // the written character first.
    const Sources sources{{3, "。"}};
    EXPECT_EQ(RaruraVavPauses::spans("a,b,", vocab, sources, {{",", 5}, {"。", 30}}),
              (std::vector<Span>{{{4, 5}, 30, {3, 4}}}));
    // The table has no entry for the written mark, so the lookup falls back to the phoneme "," and
    // finds 5.
    EXPECT_EQ(RaruraVavPauses::spans("a,b,", vocab, sources, {{",", 5}}), (std::vector<Span>{{{4, 5}, 5, {3, 4}}}));
    // Empty sources differ from absent ones: empty means that no mark was written, so nothing is a
    // pause, while absent means that no such filter applies.
    EXPECT_TRUE(RaruraVavPauses::spans("a,b,", vocab, Sources{}, {{",", 5}}).empty());
}

TEST(RaruraVavPausesApplyTest, LengthensOrShrinksSpansAndSilencesOnlyTheInsideOfLengthenedOnes) {
    struct Case {
        std::vector<Span> spans;
        std::vector<std::int32_t> durations;
        std::vector<std::int32_t> expectedDurations;
        std::vector<Range> expectedFrames;
    };
    // In the first case the span begins after 1 + 4 = 5 frames and grows from 3 to 12, covering
    // frames 5 to 17; without one edge frame on each side that leaves 6 to 16. In the third case
    // each token keeps at least one frame, so three tokens end at 3 frames despite a target of 2.
    const std::vector<Case> cases = {
        {{{{2, 3}, 12, {}}}, {1, 4, 3, 2, 1}, {1, 4, 12, 2, 1}, {{6, 16}}},
        {{{{2, 3}, 12, {}}}, {1, 4, 20, 2, 1}, {1, 4, 12, 2, 1}, {}},
        {{{{1, 4}, 2, {}}}, {1, 5, 5, 5, 1}, {1, 1, 1, 1, 1}, {}},
        // Lengthened to two frames: both are edge frames, nothing to silence.
        {{{{1, 2}, 2, {}}}, {1, 1, 1}, {1, 2, 1}, {}},
        // Spans that do not fit the list are left alone.
        {{{{2, 2}, 9, {}}, {{3, 9}, 9, {}}}, {1, 1, 1, 1}, {1, 1, 1, 1}, {}},
    };
    // Taken by value because apply rewrites the durations in place. The call has to come before
    // the check of the durations.
    for (Case testCase : cases) {
        EXPECT_EQ(RaruraVavPauses::apply(testCase.spans, testCase.durations), testCase.expectedFrames);
        EXPECT_EQ(testCase.durations, testCase.expectedDurations);
    }
}

TEST(RaruraVavPausesSilenceTest, ZeroesPitchAndFillsNoiseWithTheEdgeMedian) {
    // These add up to 6 frames, so 12 curve values mean two per frame, and the frame range 2 to 4
    // covers values 4 to 8.
    const std::vector<std::int32_t> durations{1, 3, 2};
    std::vector<float> f0(12, 1.0f);
    // Two values per frame; first frame [9, 1], last two frames [4, 2, 8, 3].
    std::vector<float> n{9, 1, 5, 5, 5, 5, 5, 5, 4, 2, 8, 3};
    RaruraVavPauses::silence(f0, n, {{2, 4}}, durations);
    EXPECT_EQ(f0, (std::vector<float>{1, 1, 1, 1, 0, 0, 0, 0, 1, 1, 1, 1}));
    // Sorted 1 2 3 4 8 9: the upper middle value.
    EXPECT_EQ(n, (std::vector<float>{9, 1, 5, 5, 4, 4, 4, 4, 4, 2, 8, 3}));
}

// The curve length must be a positive multiple of the frame count, and it is checked before
// anything is written, so the pitch curve is unchanged after the refusal.
TEST(RaruraVavPausesSilenceTest, RejectsCurvesThatDoNotFitTheDurations) {
    std::vector<float> f0(99, 1.0f);
    std::vector<float> n(99, 1.0f);
    try {
        RaruraVavPauses::silence(f0, n, {{1, 3}}, {25, 25});
        FAIL() << "a curve of 99 values does not fit 50 frames";
    } catch (const RaruraVavError& error) {
        ASSERT_EQ(error.kind(), RaruraVavError::Kind::unexpectedOutputShape);
        const auto& shape = std::get<RaruraVavError::UnexpectedOutputShape>(error.errorCase());
        EXPECT_EQ(shape.stage, "prosody");
        EXPECT_EQ(shape.expected, "F0/N at a multiple of 50 frames");
        EXPECT_EQ(shape.got, "F0 99, N 99");
    }
    EXPECT_EQ(f0, std::vector<float>(99, 1.0f));
    std::vector<float> shorter(98, 1.0f);
    std::vector<float> longer(100, 1.0f);
    // The range list is empty, yet the lengths are still checked: 100 fits 50 frames but 98 does
    // not.
    EXPECT_THROW(RaruraVavPauses::silence(shorter, longer, {}, {25, 25}), RaruraVavError);
    std::vector<float> none;
    std::vector<float> noneEither;
    // Zero is a multiple of any frame count, so empty curves need a refusal of their own.
    EXPECT_THROW(RaruraVavPauses::silence(none, noneEither, {}, {1}), RaruraVavError);
}

// Makes a span in which only the scalar end matters to the split; the id positions and the target
// are fillers.
Span endingAt(std::int64_t end) {
    return Span{{1, 2}, 5, {end - 1, end}};
}

// The middle of ten scalars is 5, so ends 3 and 7 are equally near, as are 4 and 6, and the
// earlier one wins. An end at 10 would leave an empty second piece, so there is no split.
TEST(RaruraVavPausesSplitTest, CutsAtTheSpanEndNearestTheMiddle) {
    const std::string ten = "abcdefghij";
    EXPECT_EQ(RaruraVavPauses::split(ten, {endingAt(3), endingAt(7)}, std::nullopt),
              (std::vector<RaruraVavPauses::Piece>{{"abc", std::nullopt}, {"defghij", std::nullopt}}));
    EXPECT_EQ(RaruraVavPauses::split(ten, {endingAt(4), endingAt(6)}, std::nullopt)->front().phonemes, "abcd");
    EXPECT_EQ(RaruraVavPauses::split(ten, {endingAt(10)}, std::nullopt), std::nullopt);
    EXPECT_EQ(RaruraVavPauses::split(ten, {}, std::nullopt), std::nullopt);
    // Offsets are scalars, and each piece's sources restart at zero.
    const auto pieces = RaruraVavPauses::split("əə,əə", {endingAt(3)}, Sources{{2, "，"}, {4, "x"}});
    ASSERT_TRUE(pieces);
    EXPECT_EQ(*pieces, (std::vector<RaruraVavPauses::Piece>{{"əə,", Sources{{2, "，"}}}, {"əə", Sources{{1, "x"}}}}));
}

} // namespace
} // namespace korvane
