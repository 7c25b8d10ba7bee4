/*
 * Runs single audio windows through AsrManager against a scripted model set, whose answers depend
 * on the encoder frame and on how the pass declared its audio. A test writes the set to a
 * temporary folder, calls the inference with a decoder state it owns, then checks tokens, encoder
 * length and that state. Scripts that answer the first pass and its retries differently show which
 * pass gave the result. Other tests call the static helpers for retry decisions, frame padding and
 * mel cutting directly. Sample arrays come from a shared cache, so tests that count its entries
 * drain the shape first.
 */
#include "Korvane/ASR/ASRError.h"
#include "Korvane/ASR/AsrManager.h"
#include "Korvane/ML/MLArrayCache.h"
#include "Korvane/Shared/CancellationError.h"
#include "Korvane/tests/FailureDescription.h"
#include "ScriptedRecognizer.h"
#include "platform/coreml/MLDictionaryFeatureProvider.h"
#include "platform/testing/TemporaryDirectory.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <vector>

using korvane::ASRConfig;
using korvane::ASRError;
using korvane::AsrManager;
using korvane::AsrModels;
using korvane::AsrModelVersion;
using korvane::CancellationError;
using korvane::Language;
using korvane::sharedMLArrayCache;
using korvane::TdtDecoderState;
using korvane::TdtHypothesis;
using korvane::testing::blankAnswer;
using korvane::testing::failureAs;
using korvane::testing::FrameScript;
using korvane::testing::FrontEndFrame;
using korvane::testing::journalMessages;
using korvane::testing::ScriptedSetSpec;
using korvane::testing::tokenAnswer;
using korvane::testing::writeScriptedSet;
using platform::coreml::MLDictionaryFeatureProvider;
using platform::coreml::MLMultiArray;
using platform::coreml::MLMultiArrayDataType;
using platform::testing::TemporaryDirectory;
using Policy = AsrManager::InferenceLengthPolicy;
using Ids = std::vector<std::int64_t>;

namespace {

// One full model window in samples. At 16000 samples a second this is 15 s, or 1501 mel frames at
// a step of 160 and 188 encoder frames.
constexpr std::int64_t window = 240000;

// Alternating ±level: RMS and peak are both `level`.
std::vector<float> speech(std::size_t count, float level = 0.1f) {
    // The mean of the squares is level * level whatever the count, so a test of the RMS limit can
    // pass the limit itself as the level.
    std::vector<float> samples(count);
    for (std::size_t i = 0; i < count; ++i) samples[i] = i % 2 == 0 ? level : -level;
    return samples;
}

std::vector<float> padded(std::vector<float> samples, std::size_t size = window) {
    samples.resize(size, 0.0f);
    return samples;
}

// A retry changes at least one of these flags: encoderFull sets melLengthFull, preprocessorFull
// sets melLengthFull and wholeWindow, and trimmedTail sets trimmedLength if the declared length
// matches the one in the spec. A script can therefore answer blank to the first pass and still
// find words in a retry.
bool isFirstPass(const FrontEndFrame& frame) {
    return !frame.melLengthFull && !frame.trimmedLength && !frame.wholeWindow;
}

// A recognizer over a scripted model set.
struct Scripted {
    // Must stay ahead of manager: members are initialised in this order, and the manager's models
    // are first written to this folder. It is also destroyed after the manager.
    TemporaryDirectory folder;
    std::unique_ptr<AsrManager> manager;

    explicit Scripted(const ScriptedSetSpec& spec, ASRConfig config = {})
        : manager(std::make_unique<AsrManager>(config, writeScriptedSet(folder.path(), spec))) {}

    AsrManager::InferenceResult infer(const std::vector<float>& samples, std::optional<std::int64_t> originalLength,
                                      TdtDecoderState& state, std::optional<Language> language = std::nullopt,
                                      std::optional<std::int64_t> emitAfter = std::nullopt,
                                      std::stop_token stopToken = {}) {
        return manager->executeMLInferenceWithTimings(samples, originalLength, std::nullopt, state, 0, true, 0,
                                                      language, emitAfter, std::nullopt, std::move(stopToken));
    }
};

// The counting prediction network keeps its step count in the hidden state.
double stepsTaken(const TdtDecoderState& state) {
    // Priming a fresh state counts as one step and each decoded token as one more, so a decode of
    // two tokens leaves 3 and a blank decode leaves 1.
    return state.hiddenState->value(0);
}

TdtHypothesis hypothesisWith(const Ids& tokens, const std::vector<float>& confidences) {
    TdtHypothesis hypothesis;
    hypothesis.ySequence = tokens;
    hypothesis.tokenConfidences = confidences;
    return hypothesis;
}

std::shared_ptr<MLMultiArray> floatArray(const std::vector<std::int64_t>& shape,
                                         MLMultiArrayDataType type = MLMultiArrayDataType::float32) {
    auto array = std::make_shared<MLMultiArray>(shape, type);
    // Each element holds its own flat index, so a value copied from the wrong place shows up as a
    // different number.
    for (std::int64_t i = 0; i < array->count(); ++i) array->setValue(i, static_cast<double>(i));
    return array;
}

std::shared_ptr<MLMultiArray> lengthArray(double value) {
    auto array = std::make_shared<MLMultiArray>(std::vector<std::int64_t>{1}, MLMultiArrayDataType::int32);
    array->setValue(0, value);
    return array;
}

// Takes every cached array of the shape out of the shared cache, so that a
// count after a call shows what the call gave back.
std::vector<std::shared_ptr<MLMultiArray>> drainCache(const std::vector<std::int64_t>& shape) {
    std::vector<std::shared_ptr<MLMultiArray>> held;
    while (sharedMLArrayCache().cachedCount(shape, MLMultiArrayDataType::float32) > 0)
        held.push_back(sharedMLArrayCache().getArray(shape, MLMultiArrayDataType::float32));
    return held;
}

AsrManager::FeatureProvider providerOf(const std::map<std::string, std::shared_ptr<MLMultiArray>>& arrays) {
    return std::make_shared<MLDictionaryFeatureProvider>(arrays);
}

} // namespace

TEST(InferenceLengthPolicyTest, DescriptionsNameTheMembersInTheirFixedOrder) {
    EXPECT_EQ(Policy{}.description(), "actual");
    EXPECT_EQ((Policy::trimmedTail | Policy::encoderFull).description(), "encoderFull+trimmedTail");
    EXPECT_EQ((Policy::trimmedTail | Policy::preprocessorFull | Policy::encoderFull).description(),
              "encoderFull+preprocessorFull+trimmedTail");
    EXPECT_EQ(Policy::encoderFull.rawValue, 1);
    EXPECT_EQ(Policy::preprocessorFull.rawValue, 2);
    EXPECT_EQ(Policy::trimmedTail.rawValue, 4);

    // The order is part of the behaviour, since the first credible retry wins. Single changes come
    // before the pairs.
    std::vector<std::string> tried;
    for (const Policy policy : AsrManager::emptyDecodeRecoveryPolicies) tried.push_back(policy.description());
    EXPECT_EQ(tried, (std::vector<std::string>{"encoderFull", "preprocessorFull", "trimmedTail",
                                               "encoderFull+trimmedTail", "preprocessorFull+trimmedTail"}));
}

TEST(EmptyDecodeRecoveryTest, OnlyTwoSecondsOfAudibleSpeechMayBeRetried) {
    // Silence for the first 32000 samples, then 32000 at 0.5. Over all 64000 the RMS would be
    // about 0.35 and pass, so the expected refusal proves that just the declared length is
    // measured.
    std::vector<float> quietThenLoud = padded(std::vector<float>(32000, 0.0f), 64000);
    std::fill(quietThenLoud.begin() + 32000, quietThenLoud.end(), 0.5f);
    struct Case {
        std::string name;
        std::vector<float> samples;
        std::int64_t actualLength;
        bool retried;
    };
    // Both limits are inclusive: 32000 samples, which is 2 s, and an RMS of 0.003. The smaller of
    // array size and declared length counts, as a mismatch in either direction refuses the retry
    // at 31999.
    const std::vector<Case> cases{
        {"31999 samples", speech(31999), 31999, false},
        {"32000 samples", speech(32000), 32000, true},
        {"RMS 0.0029", speech(48000, 0.0029f), 48000, false},
        {"RMS 0.003", speech(48000, 0.003f), 48000, true},
        {"actual length below the array", speech(48000), 31999, false},
        {"actual length beyond the array", speech(31999), 48000, false},
        {"only the measured part counts", quietThenLoud, 32000, false},
    };
    for (const Case& test : cases)
        EXPECT_EQ(AsrManager::shouldRecoverEmptyDecode(test.samples, test.actualLength), test.retried) << test.name;
}

TEST(EmptyDecodeRecoveryTest, ARetryIsCredibleFromTwoTokensAtMeanConfidence07) {
    EXPECT_FALSE(AsrManager::recoveryIsCredible(hypothesisWith({7}, {1.0f})));
    EXPECT_TRUE(AsrManager::recoveryIsCredible(hypothesisWith({7, 8}, {0.7f, 0.7f})));
    EXPECT_FALSE(AsrManager::recoveryIsCredible(hypothesisWith({7, 8}, {0.69f, 0.69f})));
    // The mean decides and not the weakest token: (0.5 + 1.0 + 0.7) / 3 is about 0.73, although
    // one token has 0.5.
    EXPECT_TRUE(AsrManager::recoveryIsCredible(hypothesisWith({7, 8, 9}, {0.5f, 1.0f, 0.7f})));
    EXPECT_FALSE(AsrManager::recoveryIsCredible(hypothesisWith({7, 8}, {})));
}

TEST(FrameAlignedAudioTest, PadsToWholeFramesWithinOneWindow) {
    struct Case {
        std::size_t count;
        bool allowed;
        std::int64_t alignedLength;
    };
    // A frame is 1280 samples: 4800 is 3.75 frames and grows to 4, or 5120. The last boundary
    // inside the window is 187 * 1280 = 239360; the next, 240640, lies beyond 240000, so counts
    // from 239361 up keep their length. Empty input stays empty, and allowed = false turns padding
    // off.
    const std::vector<Case> cases{
        {1, true, 1280},
        {4800, true, 5120},
        {239360 - 1, true, 239360},
        {239360, true, 239360},
        {239360 + 1, true, 239361},
        {240000 - 1, true, 239999},
        {240000, true, 240000},
        {240001, true, 240001},
        {1, false, 1},
        {239360 - 1, false, 239359},
        {0, true, 0},
    };
    for (const Case& test : cases) {
        std::vector<float> samples(test.count, 0.25f);
        const auto aligned = AsrManager::frameAlignedAudio(samples, test.allowed);
        EXPECT_EQ(aligned.frameAlignedLength, test.alignedLength) << test.count;
        ASSERT_EQ(aligned.samples.size(), static_cast<std::size_t>(test.alignedLength)) << test.count;
        EXPECT_TRUE(std::equal(samples.begin(), samples.end(), aligned.samples.begin())) << test.count;
        EXPECT_TRUE(std::all_of(aligned.samples.begin() + static_cast<std::ptrdiff_t>(test.count),
                                aligned.samples.end(), [](float sample) { return sample == 0.0f; }))
            << test.count;
    }
}

TEST(SingleWindowInferenceTest, EveryFrontEndDecodesWithItsOwnBlankWidthAndLayers) {
    for (const AsrModelVersion version :
         {AsrModelVersion::v2, AsrModelVersion::v3, AsrModelVersion::tdtCtc110m, AsrModelVersion::tdtJa}) {
        Scripted scripted(ScriptedSetSpec{.version = version, .script = korvane::testing::helloWorldScript(version)});
        // The layer count depends on the version, so a fixed two-layer state would not fit all
        // four sets.
        TdtDecoderState state(korvane::decoderLayers(version));
        const auto result = scripted.infer(padded(speech(48000)), 48000, state);
        EXPECT_EQ(result.hypothesis.ySequence, (Ids{1, 2, 3})) << static_cast<int>(version);
        EXPECT_EQ(result.hypothesis.timestamps, (Ids{5, 8, 20})) << static_cast<int>(version);
        // (48000 / 160 + 1 + 7) / 8
        EXPECT_EQ(result.encoderSequenceLength, 38) << static_cast<int>(version);
        EXPECT_EQ(state.lastToken, 3) << static_cast<int>(version);
    }
}

TEST(SingleWindowInferenceTest, AnEmptyFirstPassIsRescuedByTheFirstCrediblePolicy) {
    // Declared 100000 samples trim to 96000: only that pass finds words.
    const ScriptedSetSpec spec{
        .script =
            [](const FrontEndFrame& frame) {
                // Words appear for trimmedTail alone. The first pass and the two policies tried
                // earlier decode to nothing, so trimmedTail, third in the list, is the first to
                // succeed.
                if (!frame.trimmedLength || frame.melLengthFull || frame.wholeWindow)
                    return blankAnswer(AsrModelVersion::v3);
                if (frame.t == 3) return tokenAnswer(1, 0.9f);
                if (frame.t == 10) return tokenAnswer(2, 0.8f);
                return blankAnswer(AsrModelVersion::v3);
            },
        .trimmedAudioLength = 96000,
    };
    Scripted scripted(spec);
    // 100000 samples are 78.125 frames of 1280, yet the trimmed length is 96000, or 75 frames: the
    // cut goes past the nearest boundary at 99840.
    std::vector<float> samples = speech(100000);
    // The filler after the declared length is 0.2 and not silence, so that zeroing too much of the
    // array would be noticed.
    samples.resize(window, 0.2f);
    const std::vector<float> original = samples;

    TdtDecoderState state(2);
    // Holding the old array keeps its address in use, so a different pointer later surely means a
    // replaced state.
    const auto before = state.hiddenState;
    const auto result = scripted.infer(samples, 100000, state);
    EXPECT_EQ(result.hypothesis.ySequence, (Ids{1, 2}));
    // (96000 / 160 + 1 + 7) / 8
    EXPECT_EQ(result.encoderSequenceLength, 76);
    // The retry's state: primed once, then two tokens.
    EXPECT_NE(state.hiddenState, before);
    EXPECT_EQ(stepsTaken(state), 3);
    EXPECT_EQ(state.lastToken, 2);
    EXPECT_EQ(samples, original);

    // The last pass's own sample array went back to the cache with the cut
    // tail zeroed and everything else as it was.
    const auto array = sharedMLArrayCache().getArray({1, window}, MLMultiArrayDataType::float32);
    // The check depends on the cache handing out the array that was returned last. Index 95999 is
    // odd, so speech left -0.1 there, the last sample before the cut.
    EXPECT_FLOAT_EQ(static_cast<float>(array->value(95999)), -0.1f);
    EXPECT_EQ(array->value(96000), 0.0);
    EXPECT_EQ(array->value(99999), 0.0);
    // Zeroing stops at the declared length: 96000 to 99999 are cleared, and the filler from 100000
    // on is left.
    EXPECT_FLOAT_EQ(static_cast<float>(array->value(100000)), 0.2f);
    sharedMLArrayCache().returnArray(array);

    auto capture = platform::log::testing::captureJournal([&] {
        TdtDecoderState fresh(2);
        scripted.infer(samples, 100000, fresh);
    });
    // The checks above have run by now, so a skip here loses just the log text. Its 6.2s is the
    // declared length, 100000 / 16000 = 6.25 s, shown with one decimal, and not the trimmed 6.0 s.
    if (!capture) GTEST_SKIP() << "no private mount namespace for a journal socket";
    EXPECT_EQ(
        journalMessages(*capture, "ASR"),
        std::vector<std::string>{"Empty decode of 6.2s of speech recovered with length policy trimmedTail: 2 tokens"});
}

TEST(SingleWindowInferenceTest, TheTrimmedTailEndsAtAFrameBoundaryAtLeastTwoSecondsIn) {
    struct Case {
        std::int64_t length;
        std::int64_t trimmed;
    };
    // The first case cuts to 75 frames. The second shows the lower limit: 33000 ends at 32000,
    // which is 25 frames and two seconds. The third starts from a full window and ends at 236800,
    // below the last whole frame at 239360.
    for (const Case& test : {Case{100000, 96000}, Case{33000, 32000}, Case{240000, 185 * 1280}}) {
        // Words only for the pass that declares the expected trimmed length.
        Scripted scripted(ScriptedSetSpec{
            .script =
                [](const FrontEndFrame& frame) {
                    if (frame.trimmedLength && !frame.wholeWindow && (frame.t == 3 || frame.t == 10))
                        return tokenAnswer(1);
                    return blankAnswer(AsrModelVersion::v3);
                },
            .trimmedAudioLength = test.trimmed,
        });
        TdtDecoderState state(2);
        const auto result = scripted.infer(padded(speech(static_cast<std::size_t>(test.length))), test.length, state);
        EXPECT_EQ(result.hypothesis.ySequence, (Ids{1, 1})) << test.length;
        // This gives 76, 26 and 186 frames for the three cases. For 100000 the untrimmed length
        // would give 79 instead of 76.
        EXPECT_EQ(result.encoderSequenceLength, (test.trimmed / 160 + 1 + 7) / 8) << test.length;
    }
}

TEST(SingleWindowInferenceTest, ARetryBelowMeanConfidence07GivesWayToTheNextPolicy) {
    const ScriptedSetSpec spec{.script = [](const FrontEndFrame& frame) {
        // Both policies declare the full mel length; wholeWindow tells them apart, as
        // preprocessorFull also declares the whole window.
        const bool encoderFull = frame.melLengthFull && !frame.wholeWindow;
        const bool preprocessorFull = frame.melLengthFull && frame.wholeWindow;
        // Two tokens are enough, so this retry fails on its mean of 0.69 alone. Its tokens 1 and 2
        // must not reach the result.
        if (encoderFull && frame.t == 3) return tokenAnswer(1, 0.69f);
        if (encoderFull && frame.t == 6) return tokenAnswer(2, 0.69f);
        if (preprocessorFull && frame.t == 3) return tokenAnswer(3, 0.7f);
        if (preprocessorFull && frame.t == 6) return tokenAnswer(5, 0.7f);
        return blankAnswer(AsrModelVersion::v3);
    }};
    Scripted scripted(spec);
    TdtDecoderState state(2);
    const auto result = scripted.infer(padded(speech(48000)), 48000, state);
    EXPECT_EQ(result.hypothesis.ySequence, (Ids{3, 5}));
    EXPECT_EQ(result.hypothesis.tokenConfidences, (std::vector<float>{0.7f, 0.7f}));
    // The whole window declared: (240000 / 160 + 1 + 7) / 8.
    EXPECT_EQ(result.encoderSequenceLength, 188);
    EXPECT_EQ(state.lastToken, 5);
}

TEST(SingleWindowInferenceTest, WhenNoRetryIsCredibleTheFirstPassAndItsStateStand) {
    // Every retry finds one token, never enough.
    const ScriptedSetSpec spec{.script = [](const FrontEndFrame& frame) {
        if (!isFirstPass(frame) && frame.t == 3) return tokenAnswer(1);
        return blankAnswer(AsrModelVersion::v3);
    }};
    Scripted scripted(spec);
    TdtDecoderState state(2);
    const auto before = state.hiddenState;
    const auto result = scripted.infer(padded(speech(48000)), 48000, state);
    EXPECT_TRUE(result.hypothesis.ySequence.empty());
    EXPECT_EQ(result.encoderSequenceLength, 38);
    // Same pointer as before the call: the retries worked on states of their own, and none was
    // taken over.
    EXPECT_EQ(state.hiddenState, before);
    // The one step is the first pass priming the state. A retry's token would have made it 2.
    EXPECT_EQ(stepsTaken(state), 1);
    EXPECT_EQ(state.lastToken, std::nullopt);
}

TEST(SingleWindowInferenceTest, SuppressedTokensMeanTheFirstPassHeardSomething) {
    // The first pass decodes before the emission start; any retry would
    // emit credibly after it.
    const ScriptedSetSpec spec{.script = [](const FrontEndFrame& frame) {
        const bool first = isFirstPass(frame);
        // Frames 3 and 4 lie before the emission start of 10 passed below, so these tokens are
        // decoded but held back. Frames 12 and 13 lie after it, so a retry would put two tokens
        // into ySequence.
        if (first && frame.t == 3) return tokenAnswer(1);
        if (first && frame.t == 4) return tokenAnswer(2);
        if (!first && (frame.t == 12 || frame.t == 13)) return tokenAnswer(3);
        return blankAnswer(AsrModelVersion::v3);
    }};
    Scripted scripted(spec);
    TdtDecoderState state(2);
    const auto result = scripted.infer(padded(speech(48000)), 48000, state, std::nullopt, 10);
    // An empty ySequence alone does not trigger a retry; the suppressed tokens count as speech
    // found by the first pass.
    EXPECT_TRUE(result.hypothesis.ySequence.empty());
    EXPECT_EQ(result.hypothesis.suppressedTokens, (Ids{1, 2}));
}

TEST(SingleWindowInferenceTest, NoRetryWithoutSpeechOrOutsideTheV3Family) {
    struct Case {
        std::string name;
        AsrModelVersion version;
        std::vector<float> samples;
        std::int64_t length;
    };
    // The first two cases use v3 and fail on the audio, one sample short or just too quiet. The
    // other three have 3 s of audible speech and fail on the version.
    const std::vector<Case> cases{
        {"31999 samples", AsrModelVersion::v3, padded(speech(31999)), 31999},
        {"RMS 0.0029", AsrModelVersion::v3, padded(speech(48000, 0.0029f)), 48000},
        {"v2", AsrModelVersion::v2, padded(speech(48000)), 48000},
        {"tdtCtc110m", AsrModelVersion::tdtCtc110m, padded(speech(48000)), 48000},
        {"tdtJa", AsrModelVersion::tdtJa, padded(speech(48000)), 48000},
    };
    for (const Case& test : cases) {
        const AsrModelVersion version = test.version;
        // Any retry would be credible.
        Scripted scripted(ScriptedSetSpec{.version = version, .script = [version](const FrontEndFrame& frame) {
                                              if (!isFirstPass(frame) && (frame.t == 3 || frame.t == 4))
                                                  return tokenAnswer(1);
                                              return blankAnswer(version);
                                          }});
        TdtDecoderState state(korvane::decoderLayers(version));
        EXPECT_TRUE(scripted.infer(test.samples, test.length, state).hypothesis.ySequence.empty()) << test.name;
    }
}

TEST(SingleWindowInferenceTest, OnlyTheV3FamilyHearsTheLanguageHint) {
    struct Case {
        AsrModelVersion version;
        std::vector<std::string> messages;
    };
    const std::vector<Case> cases{
        {AsrModelVersion::v3, {}},
        {AsrModelVersion::v2,
         {"Ignoring `language` hint: script filtering requires the v3 joint decoder; loaded model is v2."}},
        {AsrModelVersion::tdtCtc110m,
         {"Ignoring `language` hint: script filtering requires the v3 joint decoder; loaded model is tdtCtc110m."}},
        {AsrModelVersion::tdtJa,
         {"Ignoring `language` hint for tdtJa: TokenLanguageFilter currently supports Latin/Cyrillic only; "
          "Japanese output is always kept."}},
    };
    for (const Case& test : cases) {
        // Every version decodes; only the v3 family keeps the hint.
        Scripted scripted(
            ScriptedSetSpec{.version = test.version, .script = korvane::testing::helloWorldScript(test.version)});
        TdtDecoderState state(korvane::decoderLayers(test.version));
        EXPECT_EQ(scripted.infer(padded(speech(48000)), 48000, state, Language::english).hypothesis.ySequence,
                  (Ids{1, 2, 3}));

        auto capture = platform::log::testing::captureJournal([&] {
            TdtDecoderState fresh(korvane::decoderLayers(test.version));
            scripted.infer(padded(speech(48000)), 48000, fresh, Language::english);
            scripted.infer(padded(speech(48000)), 48000, fresh);
        });
        if (!capture) GTEST_SKIP() << "no private mount namespace for a journal socket";
        EXPECT_EQ(journalMessages(*capture, "ASR"), test.messages) << static_cast<int>(test.version);
        for (auto entry : capture->entries) {
            if (entry["LOG_CATEGORY"] == "ASR") {
                EXPECT_EQ(entry["PRIORITY"], "7");
            }
        }
    }
}

TEST(SingleWindowInferenceTest, AWindowThatFitsALadderFunctionRunsOnItWithTheMelCut) {
    const ScriptedSetSpec spec{
        .script =
            [](const FrontEndFrame& frame) {
                // The token tells which encoder ran: 1 on a ladder function, 2 on the full-window
                // one. One token is enough to keep the first pass from being empty, so no retry
                // interferes.
                if (frame.t == 2) return tokenAnswer(frame.ladder ? 1 : 2);
                return blankAnswer(AsrModelVersion::v3);
            },
        .ladder = {{5.0, 501}, {10.0, 1001}},
    };
    Scripted scripted(spec);
    struct Case {
        std::int64_t length;
        Ids tokens;
        std::int64_t encoderLength;
    };
    // 3 s: 301 mel frames fit the 5 s function, whose own encoder counts
    // (301 + 7) / 8 frames; 14 s: 1401 mel frames fit none.
    for (const Case& test : {Case{48000, {1}, 38}, Case{224000, {2}, 176}}) {
        // By that count 3 s gives 308 / 8 = 38.5, cut to 38, and 14 s gives 1408 / 8 = 176. The
        // second case exceeds the 1001 frames of the largest ladder function and runs on the full
        // window.
        TdtDecoderState state(2);
        const auto result = scripted.infer(padded(speech(static_cast<std::size_t>(test.length))), test.length, state);
        EXPECT_EQ(result.hypothesis.ySequence, test.tokens) << test.length;
        EXPECT_EQ(result.encoderSequenceLength, test.encoderLength) << test.length;
    }
    EXPECT_EQ(scripted.manager->encoderLadderSeconds(), (std::vector<double>{5.0, 10.0}));
    EXPECT_TRUE(scripted.manager->hasEncoderLadder());
}

TEST(SingleWindowInferenceTest, EncoderInputsComeFromThePreprocessorOutputThenItsInput) {
    // audio_length is not among the preprocessor's outputs, mel and mel_length, so the encoder has
    // to get it from what was fed to the preprocessor.
    Scripted borrowing(
        ScriptedSetSpec{.script = korvane::testing::helloWorldScript(), .encoderExtraInputs = {"audio_length"}});
    TdtDecoderState state(2);
    EXPECT_EQ(borrowing.infer(padded(speech(48000)), 48000, state).hypothesis.ySequence, (Ids{1, 2, 3}));

    Scripted missing(ScriptedSetSpec{.encoderExtraInputs = {"speaker_id"}});
    // The message lists both sources that were searched. The call fails before decoding, so the
    // state from the run above can be used again.
    EXPECT_EQ(failureAs<ASRError>([&] { missing.infer(padded(speech(48000)), 48000, state); }),
              "ASR processing failed: Missing required encoder input: speaker_id. Available inputs: mel, "
              "mel_length, fallback inputs: audio_length, audio_signal");
}

TEST(SingleWindowInferenceTest, FailuresNameWhatIsMissingAndGiveTheSampleArrayBack) {
    constexpr std::int64_t samples = 48000;
    // A shape of its own: creating a manager puts arrays of the 240000 window into the shared
    // cache, which would blur an exact count for that shape.
    const std::vector<std::int64_t> shape{1, samples};
    struct Case {
        std::string name;
        ScriptedSetSpec spec;
        // Runs after the manager has been built from its set. It is empty when the spec itself
        // leaves something out.
        std::function<void(AsrManager&)> damage;
        std::string message;
    };
    const std::vector<Case> cases{
        {"no encoder output",
         ScriptedSetSpec{.windowSamples = samples, .omitEncoderOutput = true},
         {},
         "ASR processing failed: Invalid encoder output"},
        {"no encoder length",
         ScriptedSetSpec{.windowSamples = samples, .omitEncoderLength = true},
         {},
         "ASR processing failed: Invalid encoder output length"},
        {"no preprocessor", ScriptedSetSpec{.windowSamples = samples},
         [](AsrManager& manager) { manager.setPreprocessorModel(nullptr); },
         "AsrManager not initialized. Call initialize() first."},
        {"no decoder", ScriptedSetSpec{.windowSamples = samples},
         [](AsrManager& manager) { manager.setDecoderModel(nullptr); },
         "AsrManager not initialized. Call initialize() first."},
        {"no model set", ScriptedSetSpec{.windowSamples = samples},
         [](AsrManager& manager) { manager.setAsrModels(std::nullopt); },
         "AsrManager not initialized. Call initialize() first."},
    };
    for (const Case& test : cases) {
        Scripted scripted(test.spec);
        if (test.damage) test.damage(*scripted.manager);
        // Drained after the manager was built and right before the call, so the count starts at 0
        // whatever construction or an earlier case left.
        drainCache(shape);
        TdtDecoderState state(2);
        EXPECT_EQ(failureAs<std::exception>([&] { scripted.infer(speech(samples), std::nullopt, state); }),
                  test.message)
            << test.name;
        // Exactly one: the array the call took came back, and came back once, also when a model
        // was missing.
        EXPECT_EQ(sharedMLArrayCache().cachedCount(shape, MLMultiArrayDataType::float32), 1u) << test.name;
    }
}

TEST(SingleWindowInferenceTest, ACancelledCallStopsBeforeTheModelsRun) {
    Scripted scripted(ScriptedSetSpec{.windowSamples = 64000});
    std::stop_source stop;
    stop.request_stop();
    TdtDecoderState state(2);
    drainCache({1, 64000});
    EXPECT_THROW(scripted.infer(speech(64000), std::nullopt, state, std::nullopt, std::nullopt, stop.get_token()),
                 CancellationError);
    EXPECT_EQ(sharedMLArrayCache().cachedCount({1, 64000}, MLMultiArrayDataType::float32), 1u);
    EXPECT_EQ(state.lastToken, std::nullopt);
}

TEST(MelSlicingTest, CutsFramesHonouringStridesAndKeepsTheOtherFeatures) {
    // [1, 2, 5] with frames two elements apart.
    std::vector<float> storage(20);
    for (std::size_t i = 0; i < storage.size(); ++i) storage[i] = static_cast<float>(i);
    // With strides 20, 10 and 2 the element at row r, frame f sits at storage 10r + 2f: row 1,
    // frame 2 is 14. The largest index is 18, so 20 floats are enough. A cut that ignored the
    // strides would read 7 there.
    auto strided = std::make_shared<MLMultiArray>(storage.data(), std::vector<std::int64_t>{1, 2, 5},
                                                  MLMultiArrayDataType::float32, std::vector<std::int64_t>{20, 10, 2});
    for (const auto& mel : {strided, floatArray({1, 2, 5})}) {
        const auto melLength = lengthArray(5);
        const auto features = providerOf({{"mel", mel}, {"mel_length", melLength}});
        const auto sliced = AsrManager::slicingMel(features, 3);
        const auto cut = sliced->featureValue("mel")->multiArrayValue();
        ASSERT_EQ(cut->shape(), (std::vector<std::int64_t>{1, 2, 3}));
        // The cut has three frames a row and the source five: row 1, frame 2 is position 5 in the
        // cut and 7 in the source.
        for (std::int64_t row = 0; row < 2; ++row)
            for (std::int64_t frame = 0; frame < 3; ++frame)
                EXPECT_EQ(cut->value(row * 3 + frame), mel->value(row * 5 + frame));
        // The very same length array is passed on, so it still declares 5 frames and not 3.
        EXPECT_EQ(sliced->featureValue("mel_length")->multiArrayValue(), melLength);
    }
}

TEST(MelSlicingTest, LeavesOtherFeaturesAloneAndRefusesWhatItCannotCut) {
    // No mel, a mel of rank two, and a mel that already has 501 frames. In all three cases the
    // same provider comes back, not a rebuilt one.
    for (const auto& features :
         {providerOf({{"audio", floatArray({1, 10})}}), providerOf({{"mel", floatArray({80, 10})}}),
          providerOf({{"mel", floatArray({1, 80, 501})}})}) {
        EXPECT_EQ(AsrManager::slicingMel(features, 501), features);
    }
    struct Case {
        std::shared_ptr<MLMultiArray> mel;
        std::string message;
    };
    // In turn: a batch larger than one, fewer frames than asked for, and an element type other
    // than float32. A short mel is an error and is not padded. In the messages 65568 stands for
    // float32 and 65552 for float16.
    const std::vector<Case> cases{
        {floatArray({2, 80, 600}), "ASR processing failed: Cannot slice mel [2, 80, 600] of type 65568 to 501 frames"},
        {floatArray({1, 80, 400}), "ASR processing failed: Cannot slice mel [1, 80, 400] of type 65568 to 501 frames"},
        {floatArray({1, 80, 600}, MLMultiArrayDataType::float16),
         "ASR processing failed: Cannot slice mel [1, 80, 600] of type 65552 to 501 frames"},
    };
    for (const Case& test : cases)
        EXPECT_EQ(failureAs<ASRError>([&] {
                      AsrManager::slicingMel(providerOf({{"mel", test.mel}}), 501);
                  }),
                  test.message);
}

TEST(MelSlicingTest, DeclaringTheFullMelLengthReplacesOnlyTheLength) {
    const auto mel = floatArray({1, 80, 1501});
    const auto melLength = lengthArray(300);
    // The new length is taken from the last dimension of the mel, 1501, in place of the 300
    // declared before.
    const auto declared = AsrManager::declaringFullMelLength(providerOf({{"mel", mel}, {"mel_length", melLength}}));
    const auto length = declared->featureValue("mel_length")->multiArrayValue();
    EXPECT_EQ(length->dataType(), MLMultiArrayDataType::int32);
    EXPECT_EQ(length->shape(), (std::vector<std::int64_t>{1}));
    EXPECT_EQ(length->value(0), 1501);
    EXPECT_EQ(melLength->value(0), 300);
    EXPECT_EQ(declared->featureValue("mel")->multiArrayValue(), mel);

    // Without a length to replace, or with a mel of rank two, nothing is declared and the same
    // provider comes back.
    for (const auto& features :
         {providerOf({{"mel", mel}}), providerOf({{"mel", floatArray({80, 10})}, {"mel_length", melLength}})})
        EXPECT_EQ(AsrManager::declaringFullMelLength(features), features);
}
