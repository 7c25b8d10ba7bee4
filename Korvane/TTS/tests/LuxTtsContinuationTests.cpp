/*
 * Checks the arithmetic for speaking a long text in several spans, using hand-made token ids and
 * sample vectors instead of models. The token side limits a span's length, cuts the text near
 * balanced positions and counts the pauses its punctuation calls for. The audio side finds speech
 * runs in a slice, counts the gaps between them and blends slices together. Expected and heard
 * pauses are both plain counts, so the two sides can be compared.
 */
#include "Korvane/TTS/LuxTTS/LuxTtsContinuation.h"

#include <gtest/gtest.h>

#include <numeric>

namespace korvane {
namespace {

using Continuation = LuxTtsContinuation;
using Ids = std::vector<std::int64_t>;

// Token ids: 0 a letter, 3 the space, 4 ",", 5 "." (as in the fixture's
// table).
const Continuation::TokenSet pauseTokens = {4, 5};
// Holds the pause tokens plus the space: a span may be cut after a space, but a space alone calls
// for no pause.
const Continuation::TokenSet boundaryTokens = {3, 4, 5};

// 48 kHz audio of (milliseconds, level) stretches.
std::vector<float> stretches(const std::vector<std::pair<int, float>>& parts) {
    std::vector<float> samples;
    for (const auto& [milliseconds, level] : parts) samples.insert(samples.end(), std::size_t(milliseconds) * 48, level);
    return samples;
}

TEST(LuxTtsContinuationTest, SpansTakeWhatThePromptLeavesRoomFor) {
    struct Case {
        std::int64_t frames, promptTokens;
        double speed;
        std::int64_t limit;
    };
    // At speed 1, 400 frames for 40 prompt tokens are 10 frames per token, and 281 for 30 give
    // ⌊468 / 9.37⌋ = 49. The prompt leaves 255 − promptTokens slots, so 250 leaves 5. With zero
    // frames or zero speed the limit is 102, unless fewer slots remain.
    const Case cases[] = {
        {400, 40, 1.0, 46},    // ⌊468 / 10⌋
        {400, 250, 1.0, 5},    // the slots beside the prompt
        {400, 40, 0.0, 102},   // no pace to go by
        {400, 200, 0.0, 55},
        {400, 255, 1.0, 1},    // never below one
        {400, 300, 0.0, 1},
        {0, 40, 1.0, 102},
        {281, 30, 1.0, 49},
        {400, 40, 1e300, 102}, // a budget no integer holds
    };
    for (const auto& c : cases)
        EXPECT_EQ(Continuation::maxSpanTokens(c.frames, c.promptTokens, c.speed), c.limit)
            << c.frames << " " << c.promptTokens << " " << c.speed;
}

TEST(LuxTtsContinuationTest, ChunksAreBalancedAndEndAfterBoundaries) {
    // 250 tokens with a space every 7th: three spans of about 83.
    Ids tokens(250, 0);
    for (std::size_t i = 6; i < tokens.size(); i += 7) tokens[i] = 3;
    const auto spans = Continuation::chunks(tokens, 100, boundaryTokens);
    ASSERT_EQ(spans.size(), 3u);
    Ids joined;
    for (const auto& span : spans) {
        EXPECT_LE(span.size(), 100u);
        EXPECT_NEAR(double(span.size()), 83.0, 25.0);
        joined.insert(joined.end(), span.begin(), span.end());
    }
    // No token may be lost, repeated or moved by the cutting; a space stays at the end of the span
    // before it.
    EXPECT_EQ(joined, tokens);
    EXPECT_EQ(spans[0].back(), 3);
    EXPECT_EQ(spans[1].back(), 3);
    // The spaces nearest the balanced cuts at 83 and 167 end at 84 and 168.
    EXPECT_EQ(spans[0].size(), 84u);
    EXPECT_EQ(spans[1].size(), 84u);

    // Without boundaries the cut is the balanced one; ties go to the
    // earlier end.
    const auto plain = Continuation::chunks(Ids(250, 0), 100, boundaryTokens);
    ASSERT_EQ(plain.size(), 3u);
    EXPECT_EQ(plain[0].size(), 83u);
    EXPECT_EQ(plain[1].size(), 84u);
    EXPECT_EQ(plain[2].size(), 83u);
    Ids tied(20, 0);
    tied[8] = tied[10] = 3; // ends 9 and 11 lie 1 from the cut at 10
    EXPECT_EQ(Continuation::chunks(tied, 12, boundaryTokens)[0].size(), 9u);

    // A text exactly at the limit stays whole, an empty one gives no spans, and a limit of 1 puts
    // each token in its own span.
    EXPECT_EQ(Continuation::chunks(Ids(100, 0), 100, boundaryTokens).size(), 1u);
    EXPECT_TRUE(Continuation::chunks(Ids{}, 100, boundaryTokens).empty());
    EXPECT_EQ(Continuation::chunks(Ids(5, 0), 1, boundaryTokens).size(), 5u);
}

TEST(LuxTtsContinuationTest, PunctuationCallsForPausesInsideASpan) {
    struct Case {
        Ids span;
        std::int64_t pauses;
        bool endsWithPause;
    };
    // Punctuation counts as an inner pause when speech follows it. Trailing spaces are looked
    // past, so {0, 0, 4, 3} still ends with a pause, while {0, 4, 0, 3, 3} has one inner pause and
    // none at the end.
    const Case cases[] = {
        {{0, 0, 4}, 0, true},           // a lone final comma
        {{0, 0, 4, 3}, 0, true},        // ... and a space after it
        {{0, 4, 0, 5, 0, 5}, 2, true},  // comma, inner and final full stop
        {{0, 4, 0, 3, 3}, 1, false},
        {{0, 0}, 0, false},
        {{3, 3}, 0, false},
        {{}, 0, false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(Continuation::expectedPauseCount(c.span, pauseTokens, boundaryTokens), c.pauses);
        EXPECT_EQ(Continuation::endsWithPausePunctuation(c.span, pauseTokens, boundaryTokens), c.endsWithPause);
    }
}

TEST(LuxTtsContinuationTest, MarksWithoutTokensGiveRelativePositions) {
    struct Case {
        std::string text;
        std::vector<double> positions;
    };
    // A position is the mark's character index over the character count: the dots in "abcd...hij"
    // start at 4 of 10 and count once. "é" is one character despite its two UTF-8 bytes, which
    // makes the last row fifths. One or two dots give no position.
    const Case cases[] = {
        {"abcd...hij", {0.4}},
        {"a.b", {}},
        {"ab..", {}},
        {"(hi) »x«", {0.0, 3.0 / 8, 5.0 / 8, 7.0 / 8}},
        {"é…\"[]", {1.0 / 5, 2.0 / 5, 3.0 / 5, 4.0 / 5}},
        {"", {}},
    };
    for (const auto& c : cases) EXPECT_EQ(Continuation::textPausePositions(c.text), c.positions) << c.text;

    struct Allowance {
        Ids lengths;
        std::vector<double> positions;
        Ids counts;
    };
    // Each position is scaled by the total token count and credited to the span holding that
    // token. Of 20 tokens, 0.49 gives 9.8 in the first span and 0.5 gives 10 in the second.
    // Positions past the end go to the last span; in {3, 0, 5}, 0.4 gives 3.2, which skips the
    // empty span.
    const Allowance allowances[] = {
        {{10, 10}, {0.49, 0.5}, {1, 1}},
        {{10, 10}, {0.0, 0.99, 1.5}, {1, 2}},
        {{0, 0}, {0.5}, {0, 0}},
        {{}, {0.5}, {}},
        {{3, 0, 5}, {0.4}, {0, 0, 1}},
    };
    for (const auto& a : allowances) EXPECT_EQ(Continuation::spanPauseAllowances(a.lengths, a.positions), a.counts);
}

TEST(LuxTtsContinuationTest, PromptsAreFittedToWholeFrames) {
    // Three frames are 3 × 256 = 768 samples: shorter prompts are padded with zeros, longer ones
    // cut. A negative frame count empties the prompt.
    for (std::size_t length : {0u, 100u, 768u, 5000u}) {
        std::vector<float> samples(length, 0.5f);
        Continuation::fitPromptLength(samples, 3);
        ASSERT_EQ(samples.size(), 768u);
        EXPECT_EQ(samples[767], length >= 768 ? 0.5f : 0.0f);
    }
    std::vector<float> samples(10, 1.0f);
    Continuation::fitPromptLength(samples, -2);
    EXPECT_TRUE(samples.empty());
}

TEST(LuxTtsContinuationTest, SpeechRunsAreLongEnoughStretchesAboveTheFloor) {
    using Runs = std::vector<std::pair<std::int64_t, std::int64_t>>;
    struct Case {
        const char* what;
        std::vector<float> samples;
        std::int64_t rate;
        Runs runs;
        std::int64_t windowSize;
    };
    // Runs are half-open ranges of 10 ms windows, so a tone from 200 to 250 ms is {20, 25}. The
    // silence floor follows the level of the audio: 0.0056 is about −45 dB and 0.0064 about −44
    // dB. In "open at the end" the last half window is dropped. At 50 Hz, 10 ms is half a sample,
    // so the window is raised to 1.
    const Case cases[] = {
        {"silence", stretches({{500, 0.0f}}), 48000, {}, 480},
        {"a 30 ms click", stretches({{200, 0.0f}, {30, 0.5f}, {200, 0.0f}}), 48000, {}, 480},
        {"a 50 ms tone", stretches({{200, 0.0f}, {50, 0.5f}, {200, 0.0f}}), 48000, {{20, 25}}, 480},
        {"45 dB down is silence",
         stretches({{100, 0.5f}, {100, 0.5f * 0.0056f}, {100, 0.5f}}), 48000, {{0, 10}, {20, 30}}, 480},
        {"44 dB down is speech", stretches({{100, 0.5f}, {100, 0.5f * 0.0064f}, {100, 0.5f}}), 48000, {{0, 30}}, 480},
        {"open at the end", stretches({{100, 0.0f}, {105, 0.5f}}), 48000, {{10, 20}}, 480},
        {"no rate", stretches({{100, 0.5f}}), 0, {}, 1},
        {"shorter than a window", std::vector<float>(100, 0.5f), 48000, {}, 480},
        {"slow rate", std::vector<float>(20, 0.5f), 50, {{0, 20}}, 1},
    };
    for (const auto& c : cases) {
        const auto speech = Continuation::speechRuns(c.samples, c.rate);
        EXPECT_EQ(speech.runs, c.runs) << c.what;
        EXPECT_EQ(speech.windowSize, c.windowSize) << c.what;
    }
    EXPECT_EQ(Continuation::speechRuns(std::vector<float>{}, 48000), (Continuation::SpeechRuns{{}, 1}));
}

TEST(LuxTtsContinuationTest, PausesAreGapsOfEightyMilliseconds) {
    struct Case {
        Continuation::SpeechRuns speech;
        std::int64_t rate, pauses;
    };
    // A gap runs from one run's end to the next one's start: 10 to 17 is 70 ms and too short, 10
    // to 18 is 80 ms and counts. 240 samples at 24 kHz are the same 10 ms.
    const Case cases[] = {
        {{{{0, 10}, {17, 30}}, 480}, 48000, 0},
        {{{{0, 10}, {18, 30}}, 480}, 48000, 1},
        {{{{0, 10}, {18, 30}, {31, 40}, {50, 60}}, 480}, 48000, 2},
        {{{{0, 10}}, 480}, 48000, 0},
        {{{{0, 10}, {18, 30}}, 240}, 24000, 1},
    };
    for (const auto& c : cases) EXPECT_EQ(Continuation::innerPauseCount(c.speech, c.rate), c.pauses);
}

TEST(LuxTtsContinuationTest, CrossfadesBlendTheOverlapLinearly) {
    // A slice shorter than the overlap is blended in whole: nothing is
    // appended.
    std::vector<float> output(2000, 1.0f);
    // The overlap shrinks to the slice's 1000 samples, so blending starts at output[1000]. Sample
    // i has weight i / 999, which keeps the old value at the first sample and reaches the new one
    // at the last.
    Continuation::appendWithCrossfade(std::vector<float>(1000, 0.0f), output, 1440);
    ASSERT_EQ(output.size(), 2000u);
    EXPECT_EQ(output[999], 1.0f);
    EXPECT_EQ(output[1000], 1.0f);
    EXPECT_FLOAT_EQ(output[1500], 1.0f - 500.0f / 999.0f);
    EXPECT_EQ(output[1999], 0.0f);

    struct Case {
        std::vector<float> output, slice;
        std::int64_t crossfade;
        std::vector<float> joined;
    };
    // An overlap of one sample has no ramp and takes the mean: (4 + 2) / 2 = 3. Three samples use
    // weights 0, 0.5 and 1.
    const Case cases[] = {
        {{}, {1, 2}, 5, {1, 2}},
        {{1, 2}, {}, 5, {1, 2}},
        {{0, 0, 4}, {2, 9, 9}, 1, {0, 0, 3, 9, 9}},
        {{0, 0, 0}, {3, 3, 5}, 3, {0, 1.5f, 5}},
        {{1}, {2, 3}, 0, {1, 2, 3}},
    };
    for (const auto& c : cases) {
        auto joined = c.output;
        Continuation::appendWithCrossfade(c.slice, joined, c.crossfade);
        EXPECT_EQ(joined, c.joined);
    }
}

} // namespace
} // namespace korvane
