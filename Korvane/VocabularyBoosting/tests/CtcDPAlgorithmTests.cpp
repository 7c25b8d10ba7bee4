/*
 * Exercises the dynamic programme that finds a keyword's token sequence inside CTC log-probability
 * frames. One entry point fills a table of scores, starts and ends indexed by the number of frames
 * consumed; the other turns frames and a threshold into detections, optionally merging spans that
 * touch. Spans are half-open, and a score is the path's sum divided by the number of tokens that
 * are not wildcards. Small builders make three-entry frames in which one id is likely.
 */
#include "Korvane/VocabularyBoosting/CtcDPAlgorithm.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

namespace {

using korvane::KeywordDetection;
namespace CtcDPAlgorithm = korvane::CtcDPAlgorithm;
using Frames = CtcDPAlgorithm::LogProbFrames;

// Three-entry frames: tokens 0 and 1, blank 2.
constexpr std::int64_t blank = 2;
// Far enough below the -1 threshold that one such entry sinks a path: even averaged over two
// tokens it costs 4.5.
constexpr float low = -9.0f;

std::vector<float> token0(float value) {
    return {value, low, low};
}
std::vector<float> token1(float value) {
    return {low, value, low};
}
std::vector<float> blankFrame(float value) {
    return {low, low, value};
}

void expectDetections(const std::vector<KeywordDetection>& actual, const std::vector<KeywordDetection>& expected) {
    // A size mismatch leaves this helper at once, so the loop cannot index past the shorter list.
    // The calling test itself carries on.
    ASSERT_EQ(actual.size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_FLOAT_EQ(actual[i].score, expected[i].score);
        EXPECT_EQ(actual[i].startFrame, expected[i].startFrame);
        EXPECT_EQ(actual[i].endFrame, expected[i].endFrame);
    }
}

TEST(CtcDPAlgorithmTest, OneTokenKeywordPeaksWhereItsTokenIsLikely) {
    Frames frames;
    for (int f = 0; f < 8; ++f) {
        frames.push_back(f == 3 ? std::vector<float>{-0.1f, low, low} : std::vector<float>{low, low, -0.05f});
    }
    const auto detections = CtcDPAlgorithm::ctcWordSpotMultiple(frames, {0}, -1.0f, false, blank);
    expectDetections(detections, {{-0.1f, 3, 4}});

    // Trailing blank frames add to the score but stay outside the span.
    const auto states = CtcDPAlgorithm::terminalStates(frames, {0}, blank);
    // Eight frames give nine entries, because entry i describes the state after i frames and entry
    // 0 comes before the first. Entry 5 thus holds the token at frame 3 plus the blank at frame 4,
    // -0.15 in total. The start of 3 shows that the leading blanks are not charged.
    ASSERT_EQ(states.scores.size(), 9u);
    EXPECT_FLOAT_EQ(states.scores[5], -0.1f + -0.05f);
    EXPECT_EQ(states.starts[5], 3);
    EXPECT_EQ(states.ends[5], 4);
}

TEST(CtcDPAlgorithmTest, KeywordsNeedTheirTokensInOrderAndBlanksBetweenRepeats) {
    struct Case {
        std::string name;
        Frames frames;
        std::vector<std::int64_t> keyword;
        std::vector<KeywordDetection> expected;
    };
    // Blanks inside a span add to the sum but not to the divisor: -0.1, -0.2, -0.1 over two tokens
    // gives -0.2. Wildcards add to neither, which is why the frame of low scores between tokens 0
    // and 1 costs nothing. With wildcards alone the divisor would be zero, so it is held at one
    // and the blank's -0.5 stays as it is.
    const std::vector<Case> cases = {
        {"distinct tokens may follow each other directly",
         {token0(-0.1f), token1(-0.1f)},
         {0, 1},
         {{(-0.1f + -0.1f) / 2, 0, 2}}},
        {"a repeated token cannot be read from consecutive frames", {token0(-0.1f), token0(-0.1f)}, {0, 0}, {}},
        {"a repeated token is read across a blank",
         {token0(-0.1f), blankFrame(-0.2f), token0(-0.1f)},
         {0, 0},
         {{(-0.1f + -0.2f + -0.1f) / 2, 0, 3}}},
        {"a wildcard costs nothing and is not counted",
         {token0(-0.1f), {low, low, low}, token1(-0.1f)},
         {0, -1, 1},
         {{(-0.1f + -0.1f) / 2, 0, 3}}},
        {"a keyword of wildcards only divides by one",
         {token0(low), blankFrame(-0.5f), token1(low)},
         {-1, -1},
         {{-0.5f, 0, 3}}},
        {"a token past the end of every frame is never found", {token0(0.0f), token1(0.0f)}, {7}, {}},
        {"a blank id past a short frame scores nothing", {{-0.3f}, {low}}, {0}, {{-0.3f, 0, 1}}},
        {"with as many frames as tokens only the last end counts", {token0(-0.5f)}, {0}, {{-0.5f, 0, 1}}},
        {"fewer frames than tokens find nothing", {token0(-0.1f)}, {0, 1}, {}},
        {"an empty keyword finds nothing", {token0(-0.1f)}, {}, {}},
        {"no frames find nothing", {}, {0}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        expectDetections(CtcDPAlgorithm::ctcWordSpotMultiple(c.frames, c.keyword, -1.0f, false, blank), c.expected);
    }
}

TEST(CtcDPAlgorithmTest, ThresholdNoPositionReachesFindsNothing) {
    const Frames frames = {token0(-0.5f)};
    // The threshold is inclusive: -0.5 misses -0.4 but meets -0.5 exactly. The flag that merges
    // spans makes no difference when nothing was found.
    EXPECT_TRUE(CtcDPAlgorithm::ctcWordSpotMultiple(frames, {0}, -0.4f, false, blank).empty());
    EXPECT_TRUE(CtcDPAlgorithm::ctcWordSpotMultiple(frames, {0}, -0.4f, true, blank).empty());
    expectDetections(CtcDPAlgorithm::ctcWordSpotMultiple(frames, {0}, -0.5f, false, blank), {{-0.5f, 0, 1}});
}

TEST(CtcDPAlgorithmTest, TouchingSpansMergeKeepingTheStartOfTheBetterOne) {
    struct Case {
        std::string name;
        float first;
        float second;
        std::int64_t mergedStart;
    };
    const std::vector<Case> cases = {
        {"first better", -0.1f, -0.2f, 0},
        {"second better", -0.2f, -0.1f, 2},
        {"tie keeps the earlier", -0.1f, -0.1f, 0},
    };
    for (const Case& c : cases) {
        // The merged span always reaches to 4, but its start comes from the better half. When the
        // second half wins, the result is [2, 4) and the first two frames drop out; on a tie the
        // start stays 0.
        SCOPED_TRACE(c.name);
        // "0 1" spoken twice: spans [0, 2) and [2, 4) touch.
        const Frames frames = {token0(c.first), token1(c.first), token0(c.second), token1(c.second)};
        const float firstScore = (c.first + c.first) / 2;
        const float secondScore = (c.second + c.second) / 2;
        expectDetections(CtcDPAlgorithm::ctcWordSpotMultiple(frames, {0, 1}, -1.0f, false, blank),
                         {{firstScore, 0, 2}, {secondScore, 2, 4}});
        expectDetections(CtcDPAlgorithm::ctcWordSpotMultiple(frames, {0, 1}, -1.0f, true, blank),
                         {{std::max(firstScore, secondScore), c.mergedStart, 4}});
    }
}

TEST(CtcDPAlgorithmTest, TerminalStatesOfAnEmptyKeywordAreZero) {
    // Two frames give three entries here too, so an empty keyword keeps the usual table size.
    const auto states = CtcDPAlgorithm::terminalStates({token0(-1.0f), token1(-1.0f)}, {}, blank);
    EXPECT_EQ(states.scores, std::vector<float>(3, 0.0f));
    EXPECT_EQ(states.starts, std::vector<std::int64_t>(3, 0));
    EXPECT_EQ(states.ends, std::vector<std::int64_t>(3, 0));
}

TEST(CtcDPAlgorithmTest, UnreachableEndsScoreTheLowestFiniteFloat) {
    // Two floors added overflow to -inf; an unreachable state must still
    // read back as the floor, never as -inf.
    const Frames frames = {token0(-0.1f), token1(-0.1f), token1(-0.1f), token1(-0.1f)};
    // Id 7 lies outside the three-entry frames, so the keyword can never complete. The repeated 7
    // makes two impossible steps follow each other, which is where floors could be added together.
    const auto states = CtcDPAlgorithm::terminalStates(frames, {0, 7, 7}, blank);
    ASSERT_EQ(states.scores.size(), 5u);
    for (float score : states.scores) {
        // This literal is the lowest finite float. An exact comparison is needed, as -inf would
        // also pass a mere "very low" check.
        EXPECT_EQ(score, -3.4028235e38f);
    }
    EXPECT_EQ(CtcDPAlgorithm::nonWildcardCount({0, -1, 1, -1}), 2);
}

} // namespace
