#include "Korvane/TTS/Chatterbox/ChatterboxAlignmentAnalyzer.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace korvane {
namespace {

using Row = std::vector<float>;

// A row over `length` context positions with `value` at `column`.
Row peak(std::size_t length, std::size_t column, float value = 1.0f) {
    Row row(length, 0.0f);
    row[column] = value;
    return row;
}

std::vector<float> freshLogits() {
    return std::vector<float>(8, 1.0f);
}

constexpr std::int64_t eos = 5;

TEST(ChatterboxAlignmentAnalyzerTest, PrefillCallMasksAllButTheFirstTextColumn) {
    // Two conditioning columns, eight text columns, two past the text.
    ChatterboxAlignmentAnalyzer analyzer(2, 10, eos);
    Row attention(12, 0.0f);
    for (std::size_t i = 0; i < attention.size(); ++i) attention[i] = 0.1f * static_cast<float>(i + 1);
    auto logits = freshLogits();
    analyzer.step(logits, {attention, attention}, 6561);
    ASSERT_EQ(analyzer.alignment.size(), 2u);
    for (const auto& row : analyzer.alignment) {
        ASSERT_EQ(row.size(), 8u);
        EXPECT_FLOAT_EQ(row[0], 0.3f);
        EXPECT_TRUE(std::all_of(row.begin() + 1, row.end(), [](float v) { return v == 0.0f; }));
    }
    EXPECT_EQ(analyzer.textPosition, 0);
    EXPECT_EQ(analyzer.currFramePos, 1);
    // Speech is far from the end of the text: the stop token is forbidden.
    EXPECT_EQ(logits[eos], -32768.0f);
    // A row shorter than the text reads as zeros behind its end.
    analyzer.step(logits, {Row(4, 1.0f)}, 17);
    EXPECT_EQ(analyzer.alignment.back(), (Row{1.0f, 1.0f, 0, 0, 0, 0, 0, 0}));
}

TEST(ChatterboxAlignmentAnalyzerTest, ShortTextsNeverSuppressTheStopToken) {
    ChatterboxAlignmentAnalyzer analyzer(0, 5, eos);
    for (int call = 0; call < 6; ++call) {
        auto logits = freshLogits();
        analyzer.step(logits, {peak(5, 0)}, 100 + call);
        EXPECT_EQ(logits, freshLogits()) << call;
    }
}

TEST(ChatterboxAlignmentAnalyzerTest, TextPositionFollowsOnlySmallJumps) {
    ChatterboxAlignmentAnalyzer analyzer(0, 20, eos);
    auto logits = freshLogits();
    for (int call = 0; call < 7; ++call) analyzer.step(logits, {peak(20, 0)}, std::nullopt);
    struct Move {
        std::size_t column;
        std::int64_t position;
    };
    // From 0: +7 is a discontinuity, +6 moves; from 6: -4 does not, -3 does.
    for (const auto& move : {Move{7, 0}, Move{6, 6}, Move{2, 6}, Move{3, 3}, Move{9, 9}}) {
        analyzer.step(logits, {peak(20, move.column)}, std::nullopt);
        EXPECT_EQ(analyzer.textPosition, move.position) << move.column;
    }
}

TEST(ChatterboxAlignmentAnalyzerTest, StartNeedsALowEndAndAHighBeginning) {
    struct Case {
        float end;
        float begin;
        bool started;
    };
    for (const auto& c : {Case{0.1f, 0.5f, true}, Case{0.11f, 0.5f, false}, Case{0.1f, 0.49f, false},
                          Case{0.0f, 0.9f, true}}) {
        ChatterboxAlignmentAnalyzer analyzer(0, 4, eos);
        auto logits = freshLogits();
        for (int call = 0; call < 3; ++call) analyzer.step(logits, {peak(4, 0, 0.2f)}, std::nullopt);
        EXPECT_FALSE(analyzer.started);
        Row row(4, 0.0f);
        row[0] = c.begin;
        row[3] = c.end;
        analyzer.step(logits, {row}, std::nullopt);
        EXPECT_EQ(analyzer.started, c.started) << c.end << " " << c.begin;
    }
}

TEST(ChatterboxAlignmentAnalyzerTest, TheSameTokenTwiceForcesTheStop) {
    ChatterboxAlignmentAnalyzer analyzer(0, 20, eos);
    auto logits = freshLogits();
    analyzer.step(logits, {peak(20, 0)}, 6561);
    analyzer.step(logits, {peak(20, 0)}, 17);
    EXPECT_EQ(logits[0], 1.0f) << "two entries are no repetition";
    analyzer.step(logits, {peak(20, 0)}, 17);
    EXPECT_EQ(std::count(logits.begin(), logits.end(), 32768.0f), 1);
    EXPECT_EQ(logits[eos], 32768.0f);
    EXPECT_EQ(std::count(logits.begin(), logits.end(), -32768.0f), 7);
    // Only the last eight tokens are kept.
    for (int call = 0; call < 10; ++call) analyzer.step(logits, {peak(20, 0)}, call);
    EXPECT_EQ(analyzer.generatedTokens, (std::vector<std::int64_t>{2, 3, 4, 5, 6, 7, 8, 9}));
}

// Walks speech to text column 5 of 8, where the text counts as spoken.
ChatterboxAlignmentAnalyzer completed() {
    ChatterboxAlignmentAnalyzer analyzer(0, 8, eos);
    auto logits = freshLogits();
    for (std::size_t call = 0; call <= 5; ++call) analyzer.step(logits, {peak(8, call)}, std::nullopt);
    EXPECT_TRUE(analyzer.complete);
    EXPECT_EQ(analyzer.completedAt, 6);
    return analyzer;
}

TEST(ChatterboxAlignmentAnalyzerTest, LongTailForcesTheStopAtExactlyFive) {
    auto analyzer = completed();
    // The first of these rows still has the last column masked, so the tail
    // sums 1.0 per call from the second on.
    for (int call = 1; call <= 6; ++call) {
        auto logits = freshLogits();
        analyzer.step(logits, {peak(8, 7)}, std::nullopt);
        EXPECT_EQ(logits[eos] == 32768.0f, call == 6) << call;
    }
}

TEST(ChatterboxAlignmentAnalyzerTest, AlignmentRepetitionNeedsMoreThanFive) {
    auto analyzer = completed();
    for (int call = 1; call <= 6; ++call) {
        auto logits = freshLogits();
        analyzer.step(logits, {peak(8, 0)}, std::nullopt);
        // Attending the start of the text forbids the stop until the
        // repetition forces it.
        EXPECT_EQ(logits[eos], call == 6 ? 32768.0f : -32768.0f) << call;
    }
}

} // namespace
} // namespace korvane
