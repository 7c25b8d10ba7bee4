/*
 * Runs the synthesizer end to end over tiny fixture models whose audio can be worked out by hand,
 * and compares frame counts, sample levels and full error texts. The fixture class writes a model
 * repository into a temporary folder, loads a store from it and hands both to a synthesizer; a
 * prompt with a known rms and plain token id lists then go in. Expected counts follow one rule:
 * prompt frames divided by prompt tokens, times text tokens, divided by speed, with a fraction
 * raised to the next whole frame. Tests that need the prompt or the noise to be audible change
 * fixture fields before the models are written.
 */
#include "Korvane/TTS/LuxTTS/LuxTtsError.h"
#include "Korvane/TTS/LuxTTS/LuxTtsModelStore.h"
#include "Korvane/TTS/LuxTTS/LuxTtsSynthesizer.h"
#include "LuxTtsFixtureModels.h"
#include "platform/testing/TemporaryDirectory.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

namespace korvane {
namespace {

namespace fs = std::filesystem;
using Ids = std::vector<std::int64_t>;

// A 375 Hz square wave of `frames` mel frames ((frames × 256) − 128
// samples), whose rms is exactly its amplitude.
std::vector<float> prompt(std::int64_t frames, float rms) {
    // One frame is 128 samples, the shortest prompt these tests get a mel frame from (127 are
    // refused), and each further frame adds 256. So prompt(94, ...) has 94 × 256 − 128 = 23936
    // samples and is reported as 94 prompt frames.
    std::vector<float> samples(static_cast<std::size_t>(frames * 256 - 128));
    // The sign flips every 32 samples, so a period is 64 samples, and 375 Hz × 64 gives the
    // prompt's rate of 24000 samples a second.
    for (std::size_t i = 0; i < samples.size(); ++i) samples[i] = (i / 32) % 2 == 0 ? rms : -rms;
    return samples;
}

Ids repeated(std::int64_t id, std::int64_t count) {
    return Ids(static_cast<std::size_t>(count), id);
}

// Stores over the tiny models of the fixture (see LuxTtsFixtureModels.h):
// a generated frame of a speech token sounds at 0.5 through the 282 vocoder
// and at 0.25 through the 555 one.
class LuxTtsSynthesizerModels : public ::testing::Test {
protected:
    LuxTtsSynthesizer synthesizer(const testing::LuxTtsFixture& fixture = {}) {
        // Each call gets a numbered root of its own, so a test can build a second synthesizer with
        // another fixture without overwriting the models of the first.
        const fs::path root = folder.path() / std::to_string(++stores);
        testing::writeLuxTtsRepository(root / "luxtts", "gpu", fixture);
        auto store = std::make_shared<LuxTtsModelStore>(root, "gpu");
        // Loading has to come before the first synthesize call; with a store that was never
        // loaded, synthesis ends in the "not initialized" error.
        store->loadIfNeeded();
        return LuxTtsSynthesizer{AppLogger("LuxTtsSynthesizer"), store};
    }
    // Runs the body and hands back the LuxTtsError it throws, so that the caller can compare its
    // text or fields. An exception of another type is not caught here and fails the test by
    // itself.
    static LuxTtsError failure(const std::function<void()>& body) {
        try {
            body();
        } catch (const LuxTtsError& error) {
            return error;
        }
        ADD_FAILURE() << "no LuxTtsError";
        // The function has to return some error even when the body threw none; the failure
        // recorded just above already marks the test as failed.
        return LuxTtsError::notInitialized();
    }
    // Reports just the first sample that is off, because a wrong level would otherwise print over
    // a hundred thousand failures. The empty check matters, as the loop would pass without
    // comparing anything.
    static void expectAll(const std::vector<float>& samples, float value) {
        ASSERT_FALSE(samples.empty());
        for (std::size_t i = 0; i < samples.size(); ++i)
            if (std::abs(samples[i] - value) > 1e-5f) {
                ADD_FAILURE() << "sample " << i << " is " << samples[i] << ", not " << value;
                return;
            }
    }

    platform::testing::TemporaryDirectory folder;
    int stores = 0;
};

TEST_F(LuxTtsSynthesizerModels, FramesGoToTheSmallestVocoderThatHoldsThem) {
    const auto synth = synthesizer();
    struct Case {
        float speed;
        std::int64_t generated;
        float level;
    };
    // 94 prompt frames for one prompt token: three text tokens make 282
    // generated frames at speed 1. Each count leaves no generated frame on the
    // silent pad slot.
    for (const Case& c : {Case{1.0f, 282, 0.5f}, Case{282.0f / 282.5f, 283, 0.25f},
                          Case{282.0f / 141.5f, 142, 0.5f}}) {
        const auto result = synth.synthesize({1}, {2, 2, 2}, prompt(94, 0.2f), c.speed, 7);
        EXPECT_EQ(result.generatedFrames, c.generated);
        EXPECT_EQ(result.promptFrames, 94);
        EXPECT_EQ(result.featuresLength, 94 + c.generated);
        EXPECT_EQ(result.sampleRate, 48000);
        EXPECT_EQ(result.redraws, 0);
        EXPECT_EQ(result.residualPauses, 0);
        // Audio has 512 samples for each generated frame but one: 282 frames give 281 × 512 =
        // 143872 samples.
        EXPECT_EQ(result.samples.size(), std::size_t((c.generated - 1) * 512));
        expectAll(result.samples, c.level);
    }
    // An estimate of 555.5 becomes 556, one past the largest vocoder. The expected text is a
    // std::string so that the contents are compared and not two char pointers.
    EXPECT_EQ(failure([&] { synth.synthesize({1}, {2, 2, 2}, prompt(94, 0.2f), 282.0f / 555.5f, 7); }).what(),
              std::string("LuxTTS input exceeds the fixed CoreML shape bucket: generated frames 556 exceed the "
                          "largest vocoder bucket (555)"));
}

TEST_F(LuxTtsSynthesizerModels, EveryFrameSoundsAsItsTokenSlot) {
    // 376 frames over 4 tokens, 94 each: generated frames 0..93 hold text
    // token 2, 94..187 the silent token 11, 188..281 token 2 again.
    const auto result = synthesizer().synthesize({1}, {2, 11, 2}, prompt(94, 0.2f), 1.0f, 7);
    ASSERT_EQ(result.generatedFrames, 282);
    ASSERT_EQ(result.samples.size(), 281u * 512);
    // Cuts the audio at frame borders, 512 samples apart. The last slice below ends at 281 and not
    // at 282, since 282 frames yield just 281 × 512 samples.
    const auto part = [&](std::size_t fromFrame, std::size_t toFrame) {
        return std::vector<float>(result.samples.begin() + fromFrame * 512, result.samples.begin() + toFrame * 512);
    };
    expectAll(part(0, 94), 0.5f);
    expectAll(part(94, 188), 0.0f);
    expectAll(part(188, 281), 0.5f);
}

TEST_F(LuxTtsSynthesizerModels, FeatureAndTokenLimitsAreCheckedInOrder) {
    const auto synth = synthesizer();
    struct Case {
        Ids promptIds, textIds;
        std::int64_t promptFrames;
        float speed;
        std::string message; // empty: passes
    };
    // The cases sit on both sides of each limit. 5 + 250 tokens and the pad slot fill the 256
    // places exactly, and one more prompt token is refused. 469 prompt frames with 554.5 estimated
    // ones make 469 + 555 = 1024, which fits, while 555.5 makes 1025. Those 556 generated frames
    // are also too many for the 555 vocoder, so getting the features message shows that this limit
    // is checked first. At speed 1e-30 the estimate is about 9.4e31, beyond a 64-bit count.
    const Case cases[] = {
        {repeated(1, 5), repeated(2, 250), 100, 10.0f, ""},
        {repeated(1, 6), repeated(2, 250), 100, 10.0f,
         "LuxTTS input exceeds the fixed CoreML shape bucket: prompt + text tokens 256 + pad slot > 256"},
        {{1}, {2}, 469, 469.0f / 554.5f, ""},
        {{1}, {2}, 469, 469.0f / 555.5f,
         "LuxTTS input exceeds the fixed CoreML shape bucket: features length 1025 > 1024 frames (shorter text or "
         "shorter prompt required)"},
        {{1}, {2}, 1, 1.0f, "LuxTTS tokenizer failure: estimated only 1 generated frames — text too short"},
        {{1}, {2}, 94, 1e-30f,
         "LuxTTS input exceeds the fixed CoreML shape bucket: estimated generated frames are not a usable count at "
         "speed 1e-30"},
    };
    for (const auto& c : cases) {
        const auto samples = prompt(c.promptFrames, 0.2f);
        if (c.message.empty()) {
            const auto result = synth.synthesize(c.promptIds, c.textIds, samples, c.speed, 1);
            EXPECT_LE(result.featuresLength, 1024);
        } else {
            EXPECT_EQ(failure([&] { synth.synthesize(c.promptIds, c.textIds, samples, c.speed, 1); }).what(),
                      c.message);
        }
    }
}

TEST_F(LuxTtsSynthesizerModels, InputsAreCheckedBeforeAnyModel) {
    // A store that never loaded: every check below must come first.
    const LuxTtsSynthesizer unloaded{AppLogger("LuxTtsSynthesizer"),
                                     std::make_shared<LuxTtsModelStore>(folder.path(), "gpu")};
    const auto tone = prompt(94, 0.2f);
    struct Case {
        Ids promptIds, textIds;
        std::vector<float> audio;
        float speed;
        std::string message;
    };
    // Each refused case breaks one rule, so its message can come from no other check. The 5000
    // zeros are long enough for a mel frame and fail for silence alone, while the 127 samples at
    // 0.5 are loud but too short. NaN has its own case because it compares false with everything,
    // so a test for speed <= 0 would let it pass. The two token ids lie one above and one below
    // the 32-bit range. The last case is valid input and gets as far as the store.
    const Case cases[] = {
        {{}, {2}, tone, 1.0f, "LuxTTS tokenizer failure: prompt produced no tokens"},
        {{1}, {}, tone, 1.0f, "LuxTTS tokenizer failure: text produced no tokens"},
        {{1}, {2}, {}, 1.0f, "LuxTTS prompt audio invalid: no samples"},
        {{1}, {2}, tone, 0.0f, "LuxTTS prompt audio invalid: speed must be > 0 (got 0.0)"},
        {{1}, {2}, tone, -1.5f, "LuxTTS prompt audio invalid: speed must be > 0 (got -1.5)"},
        {{1}, {2}, tone, NAN, "LuxTTS prompt audio invalid: speed must be > 0 (got nan)"},
        {{1}, {2}, std::vector<float>(5000, 0.0f), 1.0f, "LuxTTS prompt audio invalid: prompt audio is silent"},
        {{1}, {2}, std::vector<float>(127, 0.5f), 1.0f, "LuxTTS prompt audio invalid: prompt too short for one mel frame"},
        {{1}, {std::int64_t(1) << 31}, tone, 1.0f,
         "LuxTTS tokenizer failure: token id 2147483648 does not fit the text encoder's 32-bit input"},
        {{-(std::int64_t(1) << 31) - 1}, {2}, tone, 1.0f,
         "LuxTTS tokenizer failure: token id -2147483649 does not fit the text encoder's 32-bit input"},
        {{1}, {2}, tone, 1.0f, "LuxTTS is not initialized. Call initialize() first."},
    };
    for (const auto& c : cases)
        EXPECT_EQ(failure([&] { unloaded.synthesize(c.promptIds, c.textIds, c.audio, c.speed, 1); }).what(),
                  c.message);
}

TEST_F(LuxTtsSynthesizerModels, TooFewFramesPerTokenFailAfterTheEncoderRan) {
    // One prompt frame, 250 tokens: 2 generated frames, 3 in all.
    const auto ids = repeated(1, 100);
    const auto text = repeated(2, 150);
    // One frame over 100 prompt tokens, times 150 text tokens, is 1.5 and becomes 2 generated
    // frames. The 3 frames in all cannot give each of the 250 tokens one.
    const auto error = failure([&] { synthesizer().synthesize(ids, text, prompt(1, 0.2f), 1.0f, 1); });
    EXPECT_EQ(error.kind(), LuxTtsError::Kind::degenerateDuration);
    EXPECT_EQ(error.featuresLength(), 3);
    EXPECT_EQ(error.tokensCount(), 250);

    // An encoder whose output cannot hold the rows shows that it ran first.
    testing::LuxTtsFixture narrow;
    // Reading needs 251 rows, one per token and one for the pad slot, but this encoder gives 2.
    // The same input now stops at the encoder's layout and not at the duration, which fixes the
    // order of the two steps.
    narrow.tokenEmbedRows = 2;
    EXPECT_EQ(failure([&] { synthesizer(narrow).synthesize(ids, text, prompt(1, 0.2f), 1.0f, 1); }).what(),
              std::string("LuxTTS inference failed at TextEncoder: unexpected output layout: shape [1, 2, 100] "
                          "strides [200, 100, 1] dtype 65568 for 251×100 read"));
}

TEST_F(LuxTtsSynthesizerModels, QuietPromptsAreLevelledAndTheSpeechBroughtBack) {
    const auto synth = synthesizer();
    for (float rms : {0.05f, 0.1f, 0.2f}) {
        const auto result = synth.synthesize({1}, {2}, prompt(94, rms), 1.0f, 1);
        // The threshold is the same float literal as the middle prompt level, so rms 0.1 counts as
        // loud enough and keeps 0.5. At 0.05 the speech comes back at 0.5 × 0.05 / 0.1 = 0.25.
        expectAll(result.samples, rms < 0.1f ? 0.5f * rms / 0.1f : 0.5f);
    }
    // With the prompt's mel in the speech, a prompt at rms 0.05 sounds as the
    // same prompt doubled, at half the level.
    testing::LuxTtsFixture heard;
    heard.speechWeight = 5e-6;
    heard.speechLevel = 0.08;
    const auto listening = synthesizer(heard);
    const auto quiet = listening.synthesize({1}, {2}, prompt(94, 0.05f), 1.0f, 1);
    const auto loud = listening.synthesize({1}, {2}, prompt(94, 0.1f), 1.0f, 1);
    ASSERT_EQ(quiet.samples.size(), loud.samples.size());
    // Guards the comparison that follows: if the prompt had no influence on the audio, the two
    // runs would match without showing that the quiet prompt was raised before its mel was taken.
    EXPECT_GT(std::abs(loud.samples[0] - 0.8f), 0.01f) << "the prompt does not reach the audio";
    // 997 is prime and shares no factor with the 512 samples of a frame, so the probes fall at
    // changing places within the frames.
    for (std::size_t i = 0; i < quiet.samples.size(); i += 997) EXPECT_NEAR(quiet.samples[i] * 2, loud.samples[i], 1e-4);
}

TEST_F(LuxTtsSynthesizerModels, OnlyTheFirstFiveSecondsOfThePromptCount) {
    testing::LuxTtsFixture heard;
    heard.speechWeight = 5e-6;
    heard.speechLevel = 0.08;
    const auto synth = synthesizer(heard);
    auto first = prompt(470, 0.05f);
    // 470 frames are 120192 samples; cutting them to 120000 leaves exactly five seconds at 24000 a
    // second, which count as 469 frames.
    first.resize(120000);
    auto longer = first;
    // The tail is loud on purpose. If it were counted, the rms would rise from 0.05 to about 0.25,
    // past the levelling threshold, and the frame count would grow too, so the comparison of whole
    // results would fail.
    for (int i = 0; i < 10000; ++i) longer.push_back(i % 2 == 0 ? 0.9f : -0.9f);
    const auto exact = synth.synthesize({1}, {2}, first, 1.0f, 3);
    EXPECT_EQ(exact.promptFrames, 469);
    EXPECT_EQ(synth.synthesize({1}, {2}, longer, 1.0f, 3), exact);
}

TEST_F(LuxTtsSynthesizerModels, TheSeedChoosesTheNoiseAndZeroStandsForTheFixedSeed) {
    testing::LuxTtsFixture noise;
    // The default fixture gives flat levels in which no noise can be heard. With these two values
    // the noise itself reaches the audio, so a change of seed becomes visible.
    noise.follow = 0.0;
    noise.vocoder282Gain = 0.01;
    const auto synth = synthesizer(noise);
    const auto tone = prompt(94, 0.2f);
    const auto zero = synth.synthesize({1}, {2, 2, 2}, tone, 1.0f, 0);
    // Seed 0 is replaced by this constant, so passing the constant outright must give identical
    // samples. Repeating seed 0 afterwards shows that no state carries over from one call to the
    // next.
    EXPECT_EQ(synth.synthesize({1}, {2, 2, 2}, tone, 1.0f, 0xDEADBEEFCAFEBABEull).samples, zero.samples);
    EXPECT_EQ(synth.synthesize({1}, {2, 2, 2}, tone, 1.0f, 0).samples, zero.samples);
    const auto one = synth.synthesize({1}, {2, 2, 2}, tone, 1.0f, 1);
    EXPECT_NE(one.samples, zero.samples);
    // The audio of generated frame j is 0.1 × the noise of frame 94 + j, bin 0.
    const auto drawn = LuxTtsSynthesizer::initialNoise(376 * 100, 1);
    for (std::int64_t j : {0, 100, 280})
        EXPECT_NEAR(one.samples[std::size_t(j * 512 + 7)], 0.1f * drawn[std::size_t((94 + j) * 100)], 1e-6f);
}

TEST(LuxTtsSynthesizerNoise, StandardNormalDrawsFromSplitMix64) {
    const auto noise = LuxTtsSynthesizer::initialNoise(200000, 42);
    double sum = 0, squares = 0;
    for (float value : noise) {
        sum += value;
        squares += double(value) * value;
    }
    // With 200000 draws the mean strays by about 0.002 and the mean square by about 0.003, so 0.01
    // leaves room. The seed is fixed, so the outcome is the same on every run.
    EXPECT_NEAR(sum / noise.size(), 0.0, 0.01);
    EXPECT_NEAR(squares / noise.size(), 1.0, 0.01);
    // Element 0 uses the first two draws of SplitMix64 from 42.
    const double u1 = double(0xBDD732262FEB6E95ull >> 11) * 0x1.0p-53;
    const double u2 = double(0x28EFE333B266F103ull >> 11) * 0x1.0p-53;
    // The shift by 11 keeps the top 53 bits, as many as a double holds exactly, and the factor
    // 2^-53 brings them into the range from 0 up to 1. The pair then goes through the cosine half
    // of the Box–Muller transform.
    EXPECT_FLOAT_EQ(noise[0], float(std::sqrt(-2.0 * std::log(u1)) * std::cos(2.0 * std::numbers::pi * u2)));
}

} // namespace
} // namespace korvane
