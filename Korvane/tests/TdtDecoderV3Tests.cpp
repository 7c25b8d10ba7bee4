/*
 * Runs the decoder against small model bundles written to disk, so that tokens, timestamps and
 * carried state can be worked out by hand. The joint answers from a table indexed by encoder frame
 * and by the number of prediction-network runs, filled from a `Script`, and the counting decoder
 * leaves its run count and last input in the state arrays. A test sets up `Models`, a
 * `TdtDecoderState` and a `Call`, passes them through `decode`, and then checks both the
 * hypothesis and the state left for the next window. The direct checks of the English blocklist
 * need no models.
 */
#include "Korvane/ASR/ASRError.h"
#include "Korvane/ASR/TdtDecoderV3.h"
#include "Korvane/ASR/testing/ScriptedTdtModels.h"
#include "Korvane/Shared/CancellationError.h"
#include "Korvane/Shared/TokenLanguageFilter.h"
#include "Korvane/tests/RecognizerTestSupport.h"
#include "platform/coreml/MLModel.h"
#include "platform/testing/TemporaryDirectory.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <functional>
#include <limits>
#include <memory>
#include <optional>
#include <string>

using korvane::ASRConfig;
using korvane::ASRError;
using korvane::Language;
using korvane::TdtDecoderState;
using korvane::TdtDecoderV3;
using korvane::TdtHypothesis;
using korvane::TokenVocabulary;
using korvane::testing::CountingDecoder;
using korvane::testing::frameIndexEncoderOutput;
using korvane::testing::ScriptedJoint;
using korvane::testing::ScriptedJointAnswer;
using platform::coreml::MLModel;
using platform::coreml::MLMultiArray;
using platform::coreml::MLMultiArrayDataType;
using platform::testing::TemporaryDirectory;

namespace {

// `decoderConfig` sets no blank id, so this has to agree with the one the decoder uses by default.
constexpr std::int64_t blank = 8192;
// Kept tiny because the encoder's content is just the frame number. The encoder output, the joint
// bundle and the decoder configuration all have to use this same value.
constexpr std::int64_t hiddenSize = 4;

using Script = std::function<ScriptedJointAnswer(std::int64_t frame, std::int64_t step)>;

// `durationClass` is an index into the decoder's table of durations. In these tests class 4 moves
// four frames, and class 0 on a blank still moves one.
ScriptedJointAnswer blankOf(std::int64_t durationClass) {
    return {blank, 1.0f, durationClass};
}

ScriptedJointAnswer tokenOf(std::int64_t id, std::int64_t durationClass, float probability = 1.0f) {
    return {id, probability, durationClass};
}

// Every frame answers token 1000 + frame lasting one frame.
ScriptedJointAnswer tokenPerFrame(std::int64_t frame, std::int64_t) {
    // Naming the frame in the token lets a test read off which frame was decoded. The step is
    // ignored, so a table of one step is enough even when the network runs many times.
    return tokenOf(1000 + frame, 1);
}

// A decoder and joint bundle pair with the joint's table covering
// `frames` encoder frames and `steps` prediction-network step counts.
struct Models {
    // Members are built in the order of declaration, and both models are written into this folder,
    // so it has to stay first. It is also destroyed last, after the models loaded from it.
    TemporaryDirectory folder;
    MLModel decoder;
    MLModel joint;

    Models(std::int64_t frames, std::int64_t steps, Script script, CountingDecoder decoderSpec = {},
           ScriptedJoint jointSpec = {})
        : decoder(decoderSpec.write(folder.path())), joint(complete(jointSpec, frames, steps, std::move(script))) {}

private:
    // Fills in size and script and keeps whatever else the test set on the spec, such as its top-K
    // outputs. The spec is taken by value, so the test's own object can be used for several
    // bundles.
    std::filesystem::path complete(ScriptedJoint spec, std::int64_t frames, std::int64_t steps, Script script) {
        spec.encoderHiddenSize = hiddenSize;
        spec.frames = frames;
        spec.steps = steps;
        spec.answer = std::move(script);
        return spec.write(folder.path());
    }
};

// The arguments of one decoding call, with defaults for an ordinary middle window. Tests fill it
// with designated initialisers, which must follow the order of declaration, so moving a field
// breaks the calls that name it.
struct Call {
    std::int64_t encoderFrames = 10;
    // Default to `encoderFrames`.
    std::optional<std::int64_t> encoderSequenceLength;
    // Frames holding real audio. Fewer than `encoderFrames` means the rest is padding, and
    // decoding ends at this count.
    std::optional<std::int64_t> actualAudioFrames;
    std::int64_t contextFrameAdjustment = 0;
    bool isLastChunk = false;
    std::int64_t globalFrameOffset = 0;
    std::optional<Language> language;
    // Not owned: the vocabulary must outlive the call.
    const TokenVocabulary* vocabulary = nullptr;
    // Without a value the decoder falls back on its own set; a given set replaces that one and
    // does not add to it.
    std::optional<std::set<int>> punctuationTokenIds;
    std::optional<std::int64_t> emitTokensAfterGlobalFrame;
    std::optional<std::int64_t> initialTimeIndexOverride;
    // Selects which of two axis orders the encoder output has; the decoder must read both alike.
    bool hiddenFirst = true;
    std::stop_token stopToken;
};

ASRConfig decoderConfig(const std::function<void(korvane::TdtConfig&)>& adjust = {}) {
    ASRConfig config;
    config.encoderHiddenSize = hiddenSize;
    // The default argument is an empty function, which would throw if called.
    if (adjust) adjust(config.tdtConfig);
    return config;
}

// Fills in the two lengths that default to `encoderFrames` and builds a new decoder each time.
// Whatever passes from one window to the next therefore has to travel in `state`.
TdtHypothesis decode(const Models& models, TdtDecoderState& state, const Call& call,
                     const ASRConfig& config = decoderConfig()) {
    const TdtDecoderV3 decoder(config);
    return decoder.decodeWithTimings(frameIndexEncoderOutput(hiddenSize, call.encoderFrames, call.hiddenFirst),
                                     call.encoderSequenceLength.value_or(call.encoderFrames),
                                     call.actualAudioFrames.value_or(call.encoderFrames), models.decoder, models.joint,
                                     state, call.contextFrameAdjustment, call.isLastChunk, call.globalFrameOffset,
                                     call.language, call.vocabulary, call.punctuationTokenIds,
                                     call.emitTokensAfterGlobalFrame, call.initialTimeIndexOverride, call.stopToken);
}

// The counting decoder keeps its step count in the hidden state and the
// last token it was fed in the cell state.
double stepsTaken(const TdtDecoderState& state) {
    // Reads the first element alone; `allValuesAre` checks that the whole array agrees.
    return state.hiddenState->value(0);
}

double lastFed(const TdtDecoderState& state) {
    return state.cellState->value(0);
}

bool allValuesAre(const MLMultiArray& array, double value) {
    for (std::int64_t i = 0; i < array.count(); ++i)
        if (array.value(i) != value) return false;
    return true;
}

void fill(MLMultiArray& array, double value) {
    for (std::int64_t i = 0; i < array.count(); ++i) array.setValue(i, value);
}

// Makes an output as the counting decoder would leave it after `step` runs, so the joint can
// answer from it without the network being run.
std::shared_ptr<MLMultiArray> predictorOutputOfStep(double step) {
    auto output = std::make_shared<MLMultiArray>(std::vector<std::int64_t>{1, 640, 1}, MLMultiArrayDataType::float32);
    fill(*output, step);
    return output;
}

using korvane::testing::processingFailure;

} // namespace

TEST(TdtDecoderV3, NothingToDecodeLeavesTheStateUntouched) {
    const Models models(12, 1, tokenPerFrame);
    struct Case {
        const char* name;
        Call call;
        std::optional<std::int64_t> timeJump;
    };
    // Four ways to have no frame to decode. In the third row the carried jump of 8 plus the
    // adjustment of 2 gives 10, which is already the number of real frames; in the second the
    // override lands there directly.
    const std::vector<Case> cases{
        {"one encoder frame", {.encoderFrames = 12, .encoderSequenceLength = 1}, 0},
        {"override at n", {.encoderFrames = 12, .actualAudioFrames = 10, .initialTimeIndexOverride = 10}, 0},
        {"carried jump past n", {.encoderFrames = 12, .actualAudioFrames = 10, .contextFrameAdjustment = 2}, 8},
        {"no real audio", {.encoderFrames = 12, .actualAudioFrames = 0}, std::nullopt},
    };
    for (const auto& testCase : cases) {
        TdtDecoderState state(1);
        // Recognisable values everywhere: priming starts from zeros, so even a run that emitted
        // nothing would be noticed.
        fill(*state.hiddenState, 5);
        fill(*state.cellState, 6);
        state.lastToken = 77;
        state.timeJump = testCase.timeJump;
        const auto predictorOutput = predictorOutputOfStep(3);
        state.predictorOutput = predictorOutput;
        const auto hidden = state.hiddenState;

        const TdtHypothesis hypothesis = decode(models, state, testCase.call);
        EXPECT_TRUE(hypothesis.ySequence.empty()) << testCase.name;
        EXPECT_TRUE(hypothesis.suppressedTokens.empty()) << testCase.name;
        EXPECT_EQ(hypothesis.score, 0.0f) << testCase.name;
        // With nothing decoded the hypothesis names no last token, although the state still
        // carries 77.
        EXPECT_EQ(hypothesis.lastToken, std::nullopt) << testCase.name;
        ASSERT_TRUE(hypothesis.decState) << testCase.name;
        EXPECT_EQ(hypothesis.decState->hiddenState, hidden) << testCase.name;
        EXPECT_EQ(hypothesis.decState->lastToken, 77) << testCase.name;

        EXPECT_EQ(state.hiddenState, hidden) << testCase.name;
        EXPECT_TRUE(allValuesAre(*state.hiddenState, 5)) << testCase.name;
        EXPECT_TRUE(allValuesAre(*state.cellState, 6)) << testCase.name;
        EXPECT_EQ(state.lastToken, 77) << testCase.name;
        EXPECT_EQ(state.timeJump, testCase.timeJump) << testCase.name;
        EXPECT_EQ(state.predictorOutput, predictorOutput) << testCase.name;
    }
}

TEST(TdtDecoderV3, StartFrameFollowsTheCarriedJumpAndTheAdjustment) {
    const Models models(30, 1, tokenPerFrame);
    struct Case {
        std::optional<std::int64_t> timeJump;
        std::int64_t adjustment;
        std::optional<std::int64_t> override;
        std::int64_t start;
    };
    // Without a carried jump the start is the adjustment itself. With one it is the sum, not below
    // 0: 3 - 5 gives 0 and 3 + 2 gives 5. A jump of 0 with an adjustment of 0 is a case of its own
    // and starts at 25, while 0 with 1 gives 1. An override wins over all of this.
    const std::vector<Case> cases{
        {std::nullopt, 0, std::nullopt, 0},
        {std::nullopt, 4, std::nullopt, 4},
        {0, 0, std::nullopt, 25},
        {3, -5, std::nullopt, 0},
        {3, 2, std::nullopt, 5},
        {0, 1, std::nullopt, 1},
        {3, 2, 7, 7},
    };
    for (const auto& testCase : cases) {
        TdtDecoderState state(1);
        state.timeJump = testCase.timeJump;
        const TdtHypothesis hypothesis = decode(models, state,
                                                {.encoderFrames = 30,
                                                 .contextFrameAdjustment = testCase.adjustment,
                                                 .initialTimeIndexOverride = testCase.override});
        // -99 in the label stands for no carried jump.
        const std::string label = "jump " + std::to_string(testCase.timeJump.value_or(-99)) + " adjustment " +
                                  std::to_string(testCase.adjustment);
        // The last frame's token would move the search past the end, so it
        // is left to the next window.
        ASSERT_EQ(hypothesis.timestamps.size(), static_cast<std::size_t>(29 - testCase.start)) << label;
        EXPECT_EQ(hypothesis.timestamps.front(), testCase.start) << label;
        EXPECT_EQ(hypothesis.ySequence.front(), 1000 + testCase.start) << label;
        // The search ends at frame 30 of 30, so nothing is left over to carry. The last token kept
        // is the one from frame 28.
        EXPECT_EQ(state.timeJump, 0) << label;
        EXPECT_EQ(state.lastToken, 1028) << label;
    }
}

TEST(TdtDecoderV3, AdvancesByDurationWithTheZeroDurationRules) {
    struct Case {
        const char* name;
        std::int64_t frames;
        std::int64_t maxSymbolsPerStep;
        Script script;
        std::vector<std::int64_t> tokens;
        std::vector<std::int64_t> timestamps;
        std::vector<std::int64_t> durations;
        std::int64_t timeJump;
    };
    // Steps count prediction-network runs: 1 after priming, +1 per token.
    const Script twoAtFrameZero = [](std::int64_t frame, std::int64_t step) {
        // Two tokens of no duration at the same frame; what follows shows how far the decoder
        // moved on. Frame 1 answers 13 and frame 2 answers 14, so the third token tells where it
        // landed.
        if (frame == 0 && step == 1) return tokenOf(11, 0);
        if (frame == 0 && step == 2) return tokenOf(12, 0);
        if (frame == 1 && step == 3) return tokenOf(13, 1);
        if (frame == 2 && step == 3) return tokenOf(14, 1);
        return blankOf(1);
    };
    // The first zero-duration token stays at frame 0, and the second moves to frame 1 and is
    // recorded with duration 1. With a limit of two symbols the decoder then moves once more, to
    // frame 2, and finds 14 instead of 13. That forced move is not added to the recorded duration:
    // with a limit of one, frames 0, 2 and 4 are read, yet each token still lasts 1.
    const std::vector<Case> cases{
        {"a blank of class 0 moves one frame",
         4,
         10,
         [](std::int64_t frame, std::int64_t) { return frame == 1 ? tokenOf(11, 1) : blankOf(frame == 0 ? 0 : 1); },
         {11},
         {1},
         {1},
         0},
        {"a second zero-duration token at a frame moves one",
         4,
         10,
         twoAtFrameZero,
         {11, 12, 13},
         {0, 0, 1},
         {0, 1, 1},
         0},
        {"reaching the symbol limit at a frame forces one more",
         4,
         2,
         twoAtFrameZero,
         {11, 12, 14},
         {0, 0, 2},
         {0, 1, 1},
         0},
        {"a limit of one forces a frame after every token",
         6,
         1,
         tokenPerFrame,
         {1000, 1002, 1004},
         {0, 2, 4},
         {1, 1, 1},
         0},
        {"a token found in a run of blanks keeps its own duration",
         5,
         10,
         [](std::int64_t frame, std::int64_t step) {
             // The blank goes from frame 0 to 2, where the token is found. It records duration 0,
             // and the next step at frame 2 is blank and moves on.
             if (frame == 0) return blankOf(2);
             if (frame == 2 && step == 1) return tokenOf(21, 0);
             return blankOf(1);
         },
         {21},
         {2},
         {0},
         0},
        {"a token whose duration reaches past the end is dropped",
         4,
         10,
         [](std::int64_t frame, std::int64_t) { return frame == 0 ? tokenOf(11, 1) : tokenOf(12, 4); },
         {11},
         {0},
         {1},
         1},
        {"a blank jumping past the end ends the window",
         4,
         10,
         [](std::int64_t, std::int64_t) { return blankOf(3); },
         {},
         {},
         {},
         2},
    };
    for (const auto& testCase : cases) {
        // Eight steps cover each row, since no script here emits more than three tokens.
        const Models models(testCase.frames, 8, testCase.script);
        TdtDecoderState state(1);
        const auto config =
            decoderConfig([&](korvane::TdtConfig& tdt) { tdt.maxSymbolsPerStep = testCase.maxSymbolsPerStep; });
        const TdtHypothesis hypothesis = decode(models, state, {.encoderFrames = testCase.frames}, config);
        EXPECT_EQ(hypothesis.ySequence, testCase.tokens) << testCase.name;
        EXPECT_EQ(hypothesis.timestamps, testCase.timestamps) << testCase.name;
        EXPECT_EQ(hypothesis.tokenDurations, testCase.durations) << testCase.name;
        // The carried jump is the overshoot past the end. A token of duration 4 at frame 1 of 4
        // would lead to frame 5 and leaves 1; blanks of 3 go 0, 3, 6 and leave 2.
        EXPECT_EQ(state.timeJump, testCase.timeJump) << testCase.name;
        // Only priming and emissions run the prediction network.
        EXPECT_EQ(stepsTaken(state), 1.0 + static_cast<double>(testCase.tokens.size())) << testCase.name;
    }
}

TEST(TdtDecoderV3, TokenLimitEndsTheWindowBeforeThe151stToken) {
    // 200 frames with one token each, so the token limit is reached well before the audio runs
    // out.
    const Models models(200, 1, tokenPerFrame);
    for (const std::optional<std::int64_t> emitAfter :
         {std::optional<std::int64_t>(), std::optional<std::int64_t>(10)}) {
        TdtDecoderState state(1);
        const TdtHypothesis hypothesis =
            decode(models, state, {.encoderFrames = 200, .emitTokensAfterGlobalFrame = emitAfter});
        // Frames 0 to 9 lie before the emission start. Their tokens count towards the limit, so
        // 140 are left to emit and the last one is 1149 in both rounds.
        const std::size_t suppressed = emitAfter ? 10 : 0;
        EXPECT_EQ(hypothesis.suppressedTokens.size(), suppressed);
        ASSERT_EQ(hypothesis.ySequence.size(), 150 - suppressed);
        EXPECT_EQ(hypothesis.ySequence.back(), 1149);
        EXPECT_EQ(hypothesis.timestamps.back(), 149);
        EXPECT_EQ(hypothesis.lastToken, 1149);
        EXPECT_EQ(state.lastToken, 1149);
        // The loop stopped at the 151st token's next frame, 49 short of the end.
        EXPECT_EQ(state.timeJump, 151 - 200);
        // One run for priming and 150 for tokens; the 151st token was read from the joint but not
        // fed back.
        EXPECT_EQ(stepsTaken(state), 151.0);
        EXPECT_EQ(lastFed(state), 1149.0);
    }
}

TEST(TdtDecoderV3, TokensBeforeTheEmissionStartAreSuppressedButStillFed) {
    const Script script = [](std::int64_t frame, std::int64_t) { return tokenOf(50 + frame, 1, 0.5f); };
    const Models models(7, 1, script);
    {
        TdtDecoderState state(1);
        // Global frame numbers are the local ones plus 100. Emission starts at 103 inclusive, so
        // tokens 50 to 52 are suppressed and 53 to 55 kept. The token of frame 6 would reach the
        // end and is dropped altogether.
        const TdtHypothesis hypothesis =
            decode(models, state, {.encoderFrames = 7, .globalFrameOffset = 100, .emitTokensAfterGlobalFrame = 103});
        EXPECT_EQ(hypothesis.suppressedTokens, (std::vector<std::int64_t>{50, 51, 52}));
        EXPECT_EQ(hypothesis.suppressedTimestamps, (std::vector<std::int64_t>{100, 101, 102}));
        EXPECT_EQ(hypothesis.ySequence, (std::vector<std::int64_t>{53, 54, 55}));
        EXPECT_EQ(hypothesis.timestamps, (std::vector<std::int64_t>{103, 104, 105}));
        EXPECT_EQ(hypothesis.tokenConfidences, (std::vector<float>{0.5f, 0.5f, 0.5f}));
        // Three tokens at 0.5; the suppressed ones add nothing to the score.
        EXPECT_EQ(hypothesis.score, 1.5f);
    }
    {
        TdtDecoderState state(1);
        // The emission start lies beyond the window, so no token is emitted. The last token and
        // the network still advance, since the next window has to continue from what was actually
        // heard.
        const TdtHypothesis hypothesis =
            decode(models, state, {.encoderFrames = 7, .globalFrameOffset = 100, .emitTokensAfterGlobalFrame = 200});
        EXPECT_TRUE(hypothesis.ySequence.empty());
        EXPECT_EQ(hypothesis.score, 0.0f);
        EXPECT_EQ(hypothesis.suppressedTokens.size(), 6u);
        EXPECT_EQ(hypothesis.lastToken, 55);
        EXPECT_EQ(state.lastToken, 55);
        EXPECT_EQ(lastFed(state), 55.0);
        // Priming plus six suppressed tokens.
        EXPECT_EQ(stepsTaken(state), 7.0);
    }
}

TEST(TdtDecoderV3, ConfidenceIsTheProbabilityClampedToTheUnitRange) {
    // 1.5 is cut to 1 and -0.25 to 0. NaN and infinity both become 0, so an infinite value does
    // not turn into full confidence. The score adds up the clamped values: 1 + 0.25 = 1.25.
    const std::vector<float> probabilities{1.5f, -0.25f, std::numeric_limits<float>::quiet_NaN(),
                                           std::numeric_limits<float>::infinity(), 0.25f};
    const Models models(6, 1, [&](std::int64_t frame, std::int64_t) {
        // The sixth frame is blank so that the token at frame 4 does not reach the end and is
        // kept.
        return frame < 5 ? tokenOf(30 + frame, 1, probabilities[static_cast<std::size_t>(frame)]) : blankOf(1);
    });
    TdtDecoderState state(1);
    const TdtHypothesis hypothesis = decode(models, state, {.encoderFrames = 6});
    EXPECT_EQ(hypothesis.tokenConfidences, (std::vector<float>{1.0f, 0.0f, 0.0f, 0.0f, 0.25f}));
    EXPECT_EQ(hypothesis.score, 1.25f);
}

TEST(TdtDecoderV3, FinalFlushCyclesOverTheLastFramesOfTheLastWindow) {
    // The main loop jumps 0 → 4 → 8 → 12 over blanks; the flush then finds a
    // token at each frame it looks at, naming the frame in the token.
    const Script script = [](std::int64_t frame, std::int64_t step) {
        if (step == 1 && frame < 11) return blankOf(4);
        if (frame >= 8) return tokenOf(2000 + frame, 0);
        return blankOf(1);
    };
    const Models models(12, 12, script);
    // The limit also bounds the flush: each look finds a token here, so exactly four come out.
    const auto config = decoderConfig([](korvane::TdtConfig& tdt) { tdt.maxSymbolsPerStep = 4; });

    TdtDecoderState last(1);
    const TdtHypothesis flushed =
        decode(models, last,
               {.encoderFrames = 12, .actualAudioFrames = 10, .isLastChunk = true, .globalFrameOffset = 100}, config);
    // The tokens show that the flush looked at frames 11, 9, 8 and 10, in that order. Every
    // timestamp is 109 all the same: the offset of 100 plus 9, the last frame of real audio.
    EXPECT_EQ(flushed.ySequence, (std::vector<std::int64_t>{2011, 2009, 2008, 2010}));
    EXPECT_EQ(flushed.timestamps, (std::vector<std::int64_t>{109, 109, 109, 109}));
    EXPECT_EQ(flushed.tokenDurations, (std::vector<std::int64_t>{0, 0, 0, 0}));
    // After the last window there is no later one to start from, so no jump is kept.
    EXPECT_EQ(last.timeJump, std::nullopt);
    EXPECT_EQ(last.lastToken, 2010);

    // Not the last window: no flush, and the overshoot is carried.
    TdtDecoderState middle(1);
    const TdtHypothesis carried = decode(models, middle, {.encoderFrames = 12, .actualAudioFrames = 10}, config);
    EXPECT_TRUE(carried.ySequence.empty());
    // The main loop stopped at frame 12 with 10 real frames, an overshoot of 2.
    EXPECT_EQ(middle.timeJump, 2);
    EXPECT_EQ(middle.lastToken, std::nullopt);
}

TEST(TdtDecoderV3, FinalFlushStopsAtTheBlankLimitAndFindsDroppedTokens) {
    struct Case {
        const char* name;
        std::int64_t frames;
        std::int64_t blankLimit;
        Script script;
        std::vector<std::int64_t> tokens;
        std::vector<std::int64_t> timestamps;
        std::vector<std::int64_t> durations;
    };
    // Main loop: 0 → 4 → 7 → past the end at 11. Flush: 11 and 9 blank,
    // then 8 a token.
    const Script twoBlanksFirst = [](std::int64_t frame, std::int64_t step) {
        // The condition on the step lets this token appear once. After it the network has run
        // again and frame 8 answers with a blank.
        if (frame == 8 && step == 1) return tokenOf(2008, 0);
        if (frame == 0 || frame == 7) return blankOf(4);
        if (frame == 4) return blankOf(3);
        return blankOf(frame > 8 ? 0 : 1);
    };
    // The first two rows differ in the blank limit alone: after two blanks the flush either gives
    // up or goes on to frame 8. In the third row token 12 at frame 1 would lead to frame 5 of 3
    // and is dropped by the main loop; the flush finds it again and keeps its duration of 4. Flush
    // timestamps are the last real frame, 9 of 10 and 2 of 3.
    const std::vector<Case> cases{
        {"two blanks reach a limit of two", 12, 2, twoBlanksFirst, {}, {}, {}},
        {"a limit of three reaches the token", 12, 3, twoBlanksFirst, {2008}, {9}, {0}},
        {"a token dropped for its duration is found again",
         3,
         5,
         [](std::int64_t frame, std::int64_t step) {
             if (frame == 0) return tokenOf(11, 1);
             if (frame == 1 && step == 2) return tokenOf(12, 4);
             return blankOf(1);
         },
         {11, 12},
         {0, 2},
         {1, 4}},
    };
    for (const auto& testCase : cases) {
        const Models models(testCase.frames, 4, testCase.script);
        const auto config = decoderConfig([&](korvane::TdtConfig& tdt) {
            tdt.maxSymbolsPerStep = 3;
            tdt.consecutiveBlankLimit = testCase.blankLimit;
        });
        TdtDecoderState state(1);
        // The 12-frame rows have 10 real frames, so the flush also reads padding.
        const TdtHypothesis hypothesis = decode(models, state,
                                                {.encoderFrames = testCase.frames,
                                                 .actualAudioFrames = testCase.frames == 12 ? 10 : testCase.frames,
                                                 .isLastChunk = true},
                                                config);
        EXPECT_EQ(hypothesis.ySequence, testCase.tokens) << testCase.name;
        EXPECT_EQ(hypothesis.timestamps, testCase.timestamps) << testCase.name;
        EXPECT_EQ(hypothesis.tokenDurations, testCase.durations) << testCase.name;
    }
}

TEST(TdtDecoderV3, CarriedPredictorOutputIsKeptUnlessTheLastTokenIsPunctuation) {
    struct Case {
        std::int64_t token;
        std::optional<std::set<int>> punctuation;
        bool keepsOutput;
    };
    // Tokens 7883 and 8020 are punctuation for the decoder by default. A caller's set takes the
    // place of that default: with {7000}, token 7883 no longer clears the output, and 7000 does.
    const std::vector<Case> cases{
        {7000, std::nullopt, true},         {7883, std::nullopt, false},       {8020, std::nullopt, false},
        {7000, std::set<int>{7000}, false}, {7883, std::set<int>{7000}, true},
    };
    for (const auto& testCase : cases) {
        const Models models(4, 1, [&](std::int64_t frame, std::int64_t) {
            return frame == 0 ? tokenOf(testCase.token, 1) : blankOf(1);
        });
        TdtDecoderState state(1);
        // A carried token together with a carried output means that no priming is needed and the
        // first joint step can run straight away.
        state.lastToken = 5;
        const auto predictorOutput = predictorOutputOfStep(40);
        state.predictorOutput = predictorOutput;
        const TdtHypothesis hypothesis =
            decode(models, state, {.encoderFrames = 4, .punctuationTokenIds = testCase.punctuation});
        EXPECT_EQ(hypothesis.ySequence, (std::vector<std::int64_t>{testCase.token}));
        // Compared as pointers: the caller's own array is kept, or the field is cleared.
        EXPECT_EQ(state.predictorOutput, testCase.keepsOutput ? predictorOutput : nullptr) << testCase.token;
        EXPECT_EQ(state.lastToken, testCase.token);
        // The carried output served the first joint step; the network ran
        // only for the emitted token.
        EXPECT_EQ(stepsTaken(state), 1.0);
        EXPECT_EQ(lastFed(state), static_cast<double>(testCase.token));
        // `decState` keeps the scalar fields and the output pointer as they were on entry, while
        // `state` has moved on. Code that continues with the next window has to read `state` for
        // them.
        EXPECT_EQ(hypothesis.decState->predictorOutput, predictorOutput);
        EXPECT_EQ(hypothesis.decState->lastToken, 5);
    }
}

TEST(TdtDecoderV3, CarriedLastTokenWithoutOutputIsFedBeforeTheFirstJointStep) {
    const Models models(4, 1, [](std::int64_t, std::int64_t) { return blankOf(1); });
    TdtDecoderState state(1);
    // A value other than 0, so that priming, which starts from zeros and would leave 1, can be
    // told from a single further step, which leaves 11.
    fill(*state.hiddenState, 10);
    state.lastToken = 5;
    state.timeJump = 1;
    const TdtHypothesis hypothesis = decode(models, state, {.encoderFrames = 4});
    EXPECT_TRUE(hypothesis.ySequence.empty());
    // No token was emitted, but frames were decoded, so the carried token is reported as the last
    // one. A window without any frame to decode reports none.
    EXPECT_EQ(hypothesis.lastToken, 5);
    // Not primed: the state kept its values and took one step on token 5.
    EXPECT_EQ(stepsTaken(state), 11.0);
    EXPECT_EQ(lastFed(state), 5.0);
    EXPECT_EQ(state.predictorOutput, nullptr);
    EXPECT_EQ(state.lastToken, 5);
    EXPECT_EQ(state.timeJump, 0);
}

TEST(TdtDecoderV3, StateArraysAreWrittenInPlaceThroughTheBackings) {
    struct Case {
        std::int64_t layers;
        bool hiddenFirst;
        bool timeMajorOutput;
    };
    // Two values for the number of layers and both settings of each layout flag, so in-place
    // writing is not tied to a single arrangement of the data.
    for (const Case testCase : {Case{1, true, false}, Case{2, false, true}, Case{2, true, false}}) {
        CountingDecoder decoderSpec;
        decoderSpec.layers = testCase.layers;
        decoderSpec.timeMajorOutput = testCase.timeMajorOutput;
        const Models models(
            5, 1,
            [](std::int64_t frame, std::int64_t) { return frame < 3 ? tokenOf(40 + frame, 1, 0.75f) : blankOf(1); },
            decoderSpec);
        TdtDecoderState state(testCase.layers);
        // Priming starts from zeros whatever the arrays held.
        fill(*state.hiddenState, 9);
        fill(*state.cellState, 9);
        state.timeJump = 0;
        // Taken before the call, because the test is about the arrays keeping their identity, not
        // just their contents.
        const auto hidden = state.hiddenState;
        const auto cell = state.cellState;

        // The override is needed: a carried jump of 0 with no adjustment would start at frame 25,
        // beyond these five frames.
        const TdtHypothesis hypothesis = decode(
            models, state, {.encoderFrames = 5, .initialTimeIndexOverride = 0, .hiddenFirst = testCase.hiddenFirst});
        EXPECT_EQ(hypothesis.ySequence, (std::vector<std::int64_t>{40, 41, 42}));
        // 3 * 0.75, which is exact in binary, so plain equality is enough.
        EXPECT_EQ(hypothesis.score, 2.25f);
        EXPECT_EQ(state.hiddenState, hidden);
        EXPECT_EQ(state.cellState, cell);
        EXPECT_TRUE(allValuesAre(*hidden, 4)) << "priming and three tokens";
        EXPECT_TRUE(allValuesAre(*cell, 42));
        EXPECT_EQ(state.predictorOutput, nullptr);
        EXPECT_EQ(state.timeJump, 0);
        ASSERT_TRUE(hypothesis.decState);
        // `decState` shares the arrays with `state`, so they already show the new values, while
        // its token and jump are still those from entry.
        EXPECT_EQ(hypothesis.decState->hiddenState, hidden);
        EXPECT_EQ(hypothesis.decState->cellState, cell);
        EXPECT_EQ(hypothesis.decState->lastToken, std::nullopt);
        EXPECT_EQ(hypothesis.decState->predictorOutput, nullptr);
        EXPECT_EQ(hypothesis.decState->timeJump, 0);
    }
}

TEST(TdtDecoderV3, LanguageFiltersReplaceTokensFromTheTopK) {
    const std::string mark = "\xE2\x96\x81";
    const TokenVocabulary vocabulary{
        {506, mark + "the"},
        {547, mark + "and"},
        {1200, mark + "le"},
        {1300, mark + "la"},
        {3000, mark + "\xD0\xBF\xD1\x80\xD0\xB8"}, // Cyrillic "при"
    };
    // The top candidates with their logits below, index by index. They include a blank, 4444 which
    // has no vocabulary entry, a Cyrillic piece and two blocklisted words, so for French just 1200
    // and 1300 are left and the higher logit wins. Their order is by neither id nor logit, so the
    // decoder cannot rely on sorting.
    const std::vector<std::int64_t> ids{506, 547, blank, 3000, 4444, 1200, 1300};
    const std::vector<float> logits{3.0f, 2.5f, 2.8f, 2.9f, 2.95f, 1.0f, 1.5f};
    const auto answerWith = [&](std::int64_t token) {
        ScriptedJointAnswer answer = tokenOf(token, 1, 0.9f);
        answer.topKIds = ids;
        answer.topKLogits = logits;
        return answer;
    };
    ScriptedJoint joint;
    joint.topK = ScriptedJoint::TopK::pair;
    // The declared widths have to match the vectors each answer carries.
    joint.topKIdCount = joint.topKLogitCount = static_cast<std::int64_t>(ids.size());

    // A softmax over all candidates, not just the allowed ones, with the highest logit of 3
    // subtracted first. The terms add up to about 4.64 and candidate 1300 contributes about 0.223,
    // so its probability is about 0.048.
    float sum = 0.0f;
    for (const float logit : logits) sum += std::exp(logit - 3.0f);
    const float frenchScore = std::exp(1.5f - 3.0f) / sum;
    std::vector<int> narrowIds(ids.begin(), ids.end());
    // The expected Russian result is taken from the filter itself. The test then checks that the
    // decoder passes the candidates on and uses the answer, not how the filter chooses.
    const auto cyrillic =
        korvane::TokenLanguageFilter::filterTopK(narrowIds, logits, vocabulary, korvane::Script::cyrillic);
    ASSERT_TRUE(cyrillic);

    // `lastWindowFlush` both selects the script and marks the window as the last, since the flush
    // runs just there.
    struct Case {
        const char* name;
        std::int64_t token;
        std::optional<Language> language;
        bool lastWindowFlush;
        std::int64_t expectedToken;
        float expectedScore;
    };
    const std::vector<Case> cases{
        {"French replaces a blocklisted English token", 506, Language::french, false, 1300, frenchScore},
        {"English keeps it", 506, Language::english, false, 506, 0.9f},
        {"Spanish keeps it", 506, Language::spanish, false, 506, 0.9f},
        {"without a language nothing is read", 506, std::nullopt, false, 506, 0.9f},
        {"French keeps a token that is not blocklisted", 1200, Language::french, false, 1200, 0.9f},
        {"Russian takes the best Cyrillic candidate", 506, Language::russian, false, cyrillic->tokenId,
         cyrillic->probability},
        {"the flush applies neither filter", 506, Language::french, true, 506, 0.9f},
    };
    for (const auto& testCase : cases) {
        // In the flush case the main loop jumps past the end at once and the
        // flush finds the token at the last frame.
        const Script script = [&](std::int64_t frame, std::int64_t step) {
            // Blank 4 leads from frame 0 past the three frames, so the main loop emits nothing.
            // The symbol limit of 1 then allows the flush a single look.
            if (testCase.lastWindowFlush) return frame == 0 ? blankOf(4) : answerWith(testCase.token);
            return frame == 0 && step == 1 ? answerWith(testCase.token) : blankOf(1);
        };
        const Models models(3, 2, script, {}, joint);
        TdtDecoderState state(1);
        const TdtHypothesis hypothesis =
            decode(models, state,
                   {.encoderFrames = 3,
                    .isLastChunk = testCase.lastWindowFlush,
                    .language = testCase.language,
                    .vocabulary = &vocabulary},
                   decoderConfig([](korvane::TdtConfig& tdt) { tdt.maxSymbolsPerStep = 1; }));
        ASSERT_EQ(hypothesis.ySequence.size(), 1u) << testCase.name;
        EXPECT_EQ(hypothesis.ySequence[0], testCase.expectedToken) << testCase.name;
        EXPECT_FLOAT_EQ(hypothesis.tokenConfidences[0], testCase.expectedScore) << testCase.name;
        // The state must carry the replacement and not the joint's first choice, because the next
        // window continues from this token.
        EXPECT_EQ(state.lastToken, testCase.expectedToken) << testCase.name;
    }
}

TEST(TdtDecoderV3, EnglishBlocklistPicksTheBestLatinAlternative) {
    const std::string mark = "\xE2\x96\x81";
    const TokenVocabulary vocabulary{{506, mark + "the"}, {547, mark + "and"}, {10, mark + "de"},
                                     {11, mark + "du"},   {12, mark},          {13, "\xCE\xB1"}};
    // Pins the size of the list and one member, so an accidental edit of the table is noticed.
    EXPECT_EQ(TdtDecoderV3::englishBlocklistIds().size(), 44u);
    EXPECT_EQ(TdtDecoderV3::englishBlocklistIds().count(7603), 1u);
    const float inf = std::numeric_limits<float>::infinity();
    struct Case {
        const char* name;
        std::int64_t label;
        std::vector<std::int64_t> ids;
        std::vector<float> logits;
        bool withVocabulary;
        std::int64_t expectedLabel;
        float expectedScore;
    };
    // A replacement must be in the vocabulary, Latin, not blank and not blocklisted. Its score is
    // its share of all candidates: three equal logits give a third, and in the second row about
    // 0.0183 of 1.386 gives 0.013. If none qualifies, label and score stay as they were. With a
    // sum of zero the label is still replaced and the score becomes 0.
    const std::vector<Case> cases{
        {"equal logits: the first wins, share of all", 506, {506, 10, 11}, {0, 0, 0}, true, 10, 1.0f / 3.0f},
        {"a piece of word marks only counts as Latin",
         506,
         {13, 12, 547},
         {5, 1, 4},
         true,
         12,
         std::exp(1.0f - 5.0f) / (1.0f + std::exp(1.0f - 5.0f) + std::exp(4.0f - 5.0f))},
        {"blank, blocklisted, unknown and Greek candidates are skipped",
         506,
         {blank, 547, 999, 13},
         {1, 1, 1, 1},
         true,
         506,
         0.5f},
        {"a label outside the blocklist stays", 10, {11}, {1}, true, 10, 0.5f},
        {"the blank stays", blank, {11}, {1}, true, blank, 0.5f},
        {"no sum to share gives 0", 506, {10}, {-inf}, true, 10, 0.0f},
        {"no vocabulary, no change", 506, {10}, {1}, false, 506, 0.5f},
    };
    for (const auto& testCase : cases) {
        // Both are passed by reference and changed in place. 0.5 differs from every computed score
        // in the table, so it shows that a row left the score alone.
        std::int64_t label = testCase.label;
        float score = 0.5f;
        TdtDecoderV3::applyEnglishBlocklist(label, score, testCase.ids, testCase.logits,
                                            testCase.withVocabulary ? &vocabulary : nullptr, blank);
        EXPECT_EQ(label, testCase.expectedLabel) << testCase.name;
        EXPECT_FLOAT_EQ(score, testCase.expectedScore) << testCase.name;
    }
}

TEST(TdtDecoderV3, FailuresEndTheCall) {
    const auto tokens = [](std::int64_t frame, std::int64_t) {
        ScriptedJointAnswer answer = tokenOf(100 + frame, 1);
        // Eight ids, matching the width declared by the joints with top-K outputs below.
        answer.topKIds.assign(8, 1);
        return answer;
    };
    struct Case {
        const char* name;
        ScriptedJoint joint;
        CountingDecoder decoder;
        Script script;
        Call call;
        std::string message;
    };
    ScriptedJoint mismatched;
    mismatched.topK = ScriptedJoint::TopK::pair;
    mismatched.topKIdCount = 8;
    mismatched.topKLogitCount = 7;
    // Copied from the mismatched joint and then given equal lengths, so that the call gets past
    // the length check and fails on the data type.
    ScriptedJoint halfPrecision = mismatched;
    halfPrecision.topKLogitCount = 8;
    halfPrecision.logitsInFloat16 = true;
    CountingDecoder withoutOutput;
    withoutOutput.omitDecoderOutput = true;
    // Each row breaks one thing and must end with its own message. The start of -2 is reached
    // through the adjustment without a carried jump, where no clamping to 0 applies; with a
    // carried jump the same sum would start at frame 0.
    const std::vector<Case> cases{
        {"top-K lengths differ",
         mismatched,
         {},
         tokens,
         {.encoderFrames = 4, .language = Language::german},
         "Joint decision top-K length mismatch: 8 vs 7"},
        {"top-K logits in Float16",
         halfPrecision,
         {},
         tokens,
         {.encoderFrames = 4, .language = Language::german},
         "Expected Float32 for top_k_logits, got 65552"},
        {"no decoder output", {}, withoutOutput, tokens, {.encoderFrames = 4}, "Invalid decoder output"},
        {"a start before the first frame",
         {},
         {},
         tokens,
         {.encoderFrames = 4, .contextFrameAdjustment = -2},
         "Encoder frame index out of range: -2"},
        {"a duration class outside the table",
         {},
         {},
         [](std::int64_t, std::int64_t) { return tokenOf(5, 7); },
         {.encoderFrames = 4},
         "Duration bin index out of range: 7"},
    };
    for (const auto& testCase : cases) {
        const Models models(4, 1, testCase.script, testCase.decoder, testCase.joint);
        TdtDecoderState state(1);
        // The whole message is compared, including the numbers in it, so the values reported must
        // be the ones that failed.
        EXPECT_EQ(processingFailure([&] { decode(models, state, testCase.call); }), testCase.message) << testCase.name;
    }
    {
        // The same joints decode when no language asks for their top-K.
        const Models models(4, 1, tokens, {}, mismatched);
        TdtDecoderState state(1);
        // Three tokens, not four: the one at frame 3 would reach the end and is dropped.
        EXPECT_EQ(decode(models, state, {.encoderFrames = 4}).ySequence.size(), 3u);
    }
}

TEST(TdtDecoderV3, StopRequestCancelsTheCall) {
    const Models models(4, 1, tokenPerFrame);
    std::stop_source stop;
    // Requested before the call, so the outcome does not depend on timing.
    stop.request_stop();
    TdtDecoderState state(1);
    EXPECT_THROW(decode(models, state, {.encoderFrames = 4, .stopToken = stop.get_token()}),
                 korvane::CancellationError);
    // The exception leaves before a last token or a jump is stored, so neither field points to a
    // window that was not finished.
    EXPECT_EQ(state.lastToken, std::nullopt);
    EXPECT_EQ(state.timeJump, std::nullopt);
}
