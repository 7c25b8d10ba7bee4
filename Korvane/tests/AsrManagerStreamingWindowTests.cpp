#include "Korvane/ASR/AsrManager.h"
#include "ScriptedRecognizer.h"
#include "platform/testing/AudioSignals.h"
#include "platform/testing/TemporaryDirectory.h"

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

using korvane::AsrManager;
using korvane::AsrModelVersion;
using korvane::TdtDecoderState;
using korvane::TokenVocabulary;
using korvane::testing::blankAnswer;
using korvane::testing::FrameScript;
using korvane::testing::FrontEndFrame;
using korvane::testing::helloWorldScript;
using korvane::testing::ScriptedSetSpec;
using korvane::testing::tokenAnswer;
using korvane::testing::tone;
using korvane::testing::wordMark;
using korvane::testing::writeScriptedSet;
using platform::testing::TemporaryDirectory;
using Ids = std::vector<std::int64_t>;
using Frames = std::vector<std::int64_t>;

namespace {

struct StreamingRecognizer {
    TemporaryDirectory models;
    std::unique_ptr<AsrManager> manager;

    explicit StreamingRecognizer(ScriptedSetSpec spec) {
        manager = std::make_unique<AsrManager>(korvane::ASRConfig{}, writeScriptedSet(models.path(), spec));
    }
};

// Tokens at fixed window frames of a window that holds sound.
FrameScript tokensAt(std::vector<std::pair<std::int64_t, std::int64_t>> frameTokens,
                     AsrModelVersion version = AsrModelVersion::v3) {
    return [frameTokens, version](const FrontEndFrame& frame) {
        if (frame.sound)
            for (const auto& [t, token] : frameTokens)
                if (frame.t == t) return tokenAnswer(token, 0.9f);
        return blankAnswer(version);
    };
}

// A state that has seen token 5 and whose prediction network has counted
// to 500: a decode continuing it keeps counting from there.
TdtDecoderState usedState() {
    TdtDecoderState state(2);
    for (std::int64_t i = 0; i < state.hiddenState->count(); ++i) state.hiddenState->setValue(i, 500);
    state.lastToken = 5;
    return state;
}

struct WindowContext {
    Ids previous;
    std::optional<Frames> previousFrames;
    std::int64_t offset = 0;
    std::int64_t floor = 0;
    std::int64_t previousWindowStart = 0;
};

AsrManager::ChunkTranscription transcribe(AsrManager& manager, TdtDecoderState& state, const WindowContext& window) {
    return manager.transcribeChunk(tone(5), state, window.previous, window.previousFrames, window.offset, false,
                                   std::nullopt, window.floor, window.previousWindowStart);
}

} // namespace

TEST(AsrManagerStreamingWindowTest, TheFirstWindowContinuesTheStateAndKeepsEverything) {
    StreamingRecognizer recognizer({.script = helloWorldScript()});
    TdtDecoderState state = usedState();
    const auto result = transcribe(*recognizer.manager, state, {});
    EXPECT_EQ(result.tokens, (Ids{1, 2, 3}));
    EXPECT_EQ(result.timestamps, (Frames{5, 8, 20}));
    EXPECT_EQ(result.confidences, (std::vector<float>{0.9f, 0.8f, 0.7f}));
    EXPECT_EQ(result.droppedPreviousTokens, 0);
    EXPECT_GT(result.encoderSequenceLength, 20);
    EXPECT_GE(state.hiddenState->value(0), 500);
    EXPECT_EQ(state.lastToken, 3);
}

TEST(AsrManagerStreamingWindowTest, ARestartDecodesFromAFreshStateAndEmitsFromFiveFramesBeforeTheAnchor) {
    // Token 5 at window frame 2, then hello world at 5, 8 and 20. With more
    // frames than tokens the restart is anchored at the largest frame A,
    // and the window emits from frame max(0, A - 50 - 5).
    StreamingRecognizer recognizer({.script = tokensAt({{2, 5}, {5, 1}, {8, 2}, {20, 3}})});
    struct Case {
        std::int64_t anchor;
        Ids tokens;
    };
    for (const Case& test : {Case{40, {5, 1, 2, 3}}, Case{52, {5, 1, 2, 3}}, Case{57, {5, 1, 2, 3}},
                             Case{58, {1, 2, 3}}, Case{61, {2, 3}}}) {
        TdtDecoderState state = usedState();
        const auto result = transcribe(*recognizer.manager, state, {{5}, Frames{40, test.anchor}, 50});
        EXPECT_EQ(result.tokens, test.tokens) << test.anchor;
        EXPECT_EQ(result.droppedPreviousTokens, 0) << test.anchor;
        // Counted from zero in this window, not from 500.
        EXPECT_LT(state.hiddenState->value(0), 100) << test.anchor;
    }
}

TEST(AsrManagerStreamingWindowTest, AnOpenWordStartingAtTheFirstTokenGivesNoCutAndItsRepeatIsRemoved) {
    // "hel lo" is one word from the first token on: nothing to cut at, so
    // the restart is anchored at its last frame (58, emitting from window
    // frame 3) and the window's "hel lo" at the same frames is a repeat.
    StreamingRecognizer recognizer({.script = tokensAt({{2, 5}, {5, 1}, {8, 2}, {20, 3}})});
    TdtDecoderState state(2);
    const auto result = transcribe(*recognizer.manager, state, {{1, 2}, Frames{55, 58}, 50});
    EXPECT_EQ(result.tokens, (Ids{3}));
    EXPECT_EQ(result.timestamps, (Frames{20}));
    EXPECT_EQ(result.droppedPreviousTokens, 0);
}

TEST(AsrManagerStreamingWindowTest, WithoutPreviousFramesTheStateCarriesOnAndRepeatsAreFoundByIds) {
    StreamingRecognizer recognizer({.script = helloWorldScript()});
    TdtDecoderState state = usedState();
    const auto result = transcribe(*recognizer.manager, state, {{1, 2}, std::nullopt, 50});
    EXPECT_EQ(result.tokens, (Ids{3}));
    EXPECT_EQ(result.timestamps, (Frames{20}));
    EXPECT_EQ(result.confidences, (std::vector<float>{0.7f}));
    EXPECT_GE(state.hiddenState->value(0), 500);
}

namespace {

// ▁hello ▁wor ▁world ▁again
TokenVocabulary seamVocabulary() {
    return {{1, wordMark + "hello"}, {2, wordMark + "wor"}, {3, wordMark + "world"}, {4, wordMark + "again"}};
}

} // namespace

TEST(AsrManagerStreamingWindowTest, AnOpenWordDecodedAgainReplacesTheOldTailOrDropsItsOwnCopy) {
    // The window hears "hello" before its emission start, then "world
    // again".
    StreamingRecognizer recognizer({.script = tokensAt({{2, 1}, {10, 3}, {20, 4}}), .vocabulary = seamVocabulary()});

    TdtDecoderState state(2);
    // "hello wor": the open word comes back as "world"; the old "wor" goes.
    const auto replaced = transcribe(*recognizer.manager, state, {{1, 2}, Frames{52, 60}, 50});
    EXPECT_EQ(replaced.tokens, (Ids{3, 4}));
    EXPECT_EQ(replaced.timestamps, (Frames{10, 20}));
    EXPECT_EQ(replaced.droppedPreviousTokens, 1);

    // "hello world": the same word again; the old one stays, the copy goes.
    const auto repeated = transcribe(*recognizer.manager, state, {{1, 3}, Frames{52, 60}, 50});
    EXPECT_EQ(repeated.tokens, (Ids{4}));
    EXPECT_EQ(repeated.timestamps, (Frames{20}));
    EXPECT_EQ(repeated.droppedPreviousTokens, 0);

    // With every token published as final nothing previous can go.
    const auto floored = transcribe(*recognizer.manager, state, {{1, 2}, Frames{52, 60}, 50, 2});
    EXPECT_EQ(floored.droppedPreviousTokens, 0);
}

TEST(AsrManagerStreamingWindowTest, TheJapaneseCutIsTheFirstTokenTwelveFramesBeforeTheNewestRaisedToTheFloors) {
    // Previous frames 10..100 with the window at frame 60: the threshold is
    // max(100 - 12, 60 + 12) = 88, so the cut is at the token of frame 88
    // (index 78) unless a floor lies above it.
    Ids previous;
    Frames frames;
    for (std::int64_t frame = 10; frame <= 100; ++frame) {
        previous.push_back(100 + frame);
        frames.push_back(frame);
    }
    StreamingRecognizer recognizer(
        {.version = AsrModelVersion::tdtJa, .script = tokensAt({{20, 1}, {30, 2}, {50, 3}}, AsrModelVersion::tdtJa)});
    struct Case {
        std::int64_t floor;
        std::int64_t previousWindowStart;
        Ids tokens;
        std::int64_t dropped;
    };
    // The window reaches 10 frames past the old tail, so the old tokens
    // from the cut on give way; the token at window frame 20 lies before
    // the emission start (cut frame - 60 - 5) in every case.
    for (const Case& test : {Case{0, 0, {2, 3}, 91 - 78}, Case{80, 0, {2, 3}, 91 - 80}, Case{0, 85, {2, 3}, 91 - 85},
                             Case{91, 0, {3}, 0}}) {
        TdtDecoderState state(2);
        const auto result =
            transcribe(*recognizer.manager, state, {previous, frames, 60, test.floor, test.previousWindowStart});
        EXPECT_EQ(result.tokens, test.tokens) << test.floor << " " << test.previousWindowStart;
        EXPECT_EQ(result.droppedPreviousTokens, test.dropped) << test.floor << " " << test.previousWindowStart;
    }
}

TEST(AsrManagerStreamingWindowTest, AJapaneseWindowThatHardlyReachesPastTheOldTailOnlyAddsWhatIsNew) {
    Ids previous;
    Frames frames;
    for (std::int64_t frame = 10; frame <= 100; ++frame) {
        previous.push_back(100 + frame);
        frames.push_back(frame);
    }
    StreamingRecognizer recognizer(
        {.version = AsrModelVersion::tdtJa, .script = tokensAt({{30, 2}, {44, 3}}, AsrModelVersion::tdtJa)});
    TdtDecoderState state(2);
    const auto result = transcribe(*recognizer.manager, state, {previous, frames, 60});
    EXPECT_EQ(result.tokens, (Ids{3}));
    EXPECT_EQ(result.timestamps, (Frames{44}));
    EXPECT_EQ(result.droppedPreviousTokens, 0);
}

TEST(AsrManagerStreamingWindowTest, StableCountsAndTheOpenWordFollowTheLoadedModel) {
    StreamingRecognizer english({.script = helloWorldScript()});
    EXPECT_EQ(english.manager->stableStreamingTokenCount({1, 2, 3}, {}), 2);
    EXPECT_EQ(english.manager->trailingWordText({1, 2, 3}), "world");
    EXPECT_EQ(english.manager->trailingWordText({1, 2}), "hello");

    StreamingRecognizer japanese({.version = AsrModelVersion::tdtJa});
    EXPECT_EQ(japanese.manager->stableStreamingTokenCount({1, 2, 3, 5}, {0, 5, 20, 30}), 2);
    EXPECT_EQ(japanese.manager->trailingWordText({1, 2, 3}), "hello world");
}
