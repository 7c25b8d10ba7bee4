/*
 * Runs whole syntheses on small test models whose arithmetic can be followed by hand: noise
 * enters, each estimator step adds a known amount, and the vocoder sums the channels of each
 * frame. The fixture's synthesizer() writes a repository, loads a store from it and hands back a
 * synthesizer with a fixed noise source. The tests vary the predicted duration, speed, step count,
 * estimator form and style, then compare sample counts, values and error texts. The last test
 * covers reshape() by itself.
 */
#include "Korvane/ModelHub/ModelHub.h"
#include "Korvane/TTS/Supertonic3/Supertonic3Error.h"
#include "Korvane/TTS/Supertonic3/Supertonic3ModelStore.h"
#include "Korvane/TTS/Supertonic3/Supertonic3Synthesizer.h"
#include "Korvane/TTS/Supertonic3/testing/Supertonic3TestRepository.h"
#include "Korvane/tests/FailureDescription.h"
#include "platform/coreml/MLMultiArray.h"
#include "platform/testing/TemporaryDirectory.h"

#include <gtest/gtest.h>

#include <cmath>

namespace korvane {
namespace {

namespace fs = std::filesystem;
using Estimator = Supertonic3VectorEstimator;
using Quantization = Supertonic3Quantization;
using platform::coreml::MLComputeUnits;

// Uniform draws always 0: every noise value inside the speech is
// cos(0) x sqrt(-2 ln 0.0001).
const float noiseValue = std::sqrt(-2.0f * std::log(0.0001f));

// A small repository (1000 Hz, frames of 20 samples, 4 channels) loaded
// with the chosen estimator form; noise from a source always at 0.
class Supertonic3SynthesizerTest : public ::testing::Test {
protected:
    // With the hub blocked, the models can only come from the repository each test writes.
    void SetUp() override { ModelHub::setOfflineMode(true); }
    void TearDown() override { ModelHub::setOfflineMode(false); }

    // The repository goes below `root` in "supertonic-3", while the store is given `root` itself.
    // Both get the same estimator form, and the store must be loaded before infer(), which
    // otherwise fails as not initialized.
    Supertonic3Synthesizer synthesizer(const testing::Supertonic3ModelOptions& options,
                                       Estimator estimator = Estimator::dynamic(Quantization::int8)) {
        // Every call gets its own numbered folder, so several synthesizers in one test never share
        // models written with different options.
        const fs::path root = folder / std::to_string(repositories++);
        testing::writeSupertonic3Repository(root / "supertonic-3", options, {estimator});
        auto store = std::make_shared<Supertonic3ModelStore>(root, MLComputeUnits::cpuOnly, estimator);
        store->loadIfNeeded();
        return Supertonic3Synthesizer(store, Supertonic3UnicodeProcessor(testing::supertonic3TestIndexer()),
                                      [] { return 0.0f; });
    }
    // Options whose duration model predicts `seconds` before speed is applied; the other options
    // keep their defaults.
    static testing::Supertonic3ModelOptions lasting(float seconds) {
        testing::Supertonic3ModelOptions options;
        options.seconds = seconds;
        return options;
    }

    const Supertonic3VoiceStyle style = testing::supertonic3TestStyle();
    platform::testing::TemporaryDirectory folder;
    int repositories = 0;
};

TEST_F(Supertonic3SynthesizerTest, NoStepsSendTheNoiseStraightToTheVocoder) {
    auto options = lasting(0.5f);
    // Running the estimator would fail: it needs an input nobody gives.
    options.trapEstimator = true;
    const auto result = synthesizer(options).infer("Hi", "en", style, 0, 1.0f);
    // 500 samples, 25 frames; the vocoder sums the four channels.
    EXPECT_EQ(result.duration, 0.5f);
    ASSERT_EQ(result.samples.size(), 25u);
    // noiseValue is about 4.292, so each sample is about 17.17. By default the vocoder gives one
    // sample per frame, hence 25 samples and not 500.
    for (float sample : result.samples) EXPECT_NEAR(sample, 4.0f * noiseValue, 1e-5f);
    // The same options with a single step do fail, which proves that the trap works and that zero
    // steps really skipped the estimator.
    EXPECT_EQ(testing::failureAs<Supertonic3Error>([&] {
                  synthesizer(options).infer("Hi", "en", style, 1, 1.0f);
              }).rfind("Supertonic3 vector_estimator inference failed: ", 0),
              0u);
}

TEST_F(Supertonic3SynthesizerTest, EveryStepFeedsTheEstimatorItsOwnOutput) {
    // Each step adds current_step + total_step inside the speech: with three
    // steps 3 + 4 + 5 on top of the noise, or 3 + 4 + 5 alone when the
    // estimator drops its input.
    auto options = lasting(0.2f);
    // 0.2 s is 200 samples or 10 frames. The step index counts from 0, so the three steps add 0 +
    // 3, 1 + 3 and 2 + 3, together 12 per channel.
    const auto kept = synthesizer(options).infer("Hi", "en", style, 3, 1.0f);
    for (float sample : kept.samples) EXPECT_NEAR(sample, 4.0f * (noiseValue + 12.0f), 1e-4f);
    // With the input dropped the steps output 3, then 4, then 5, and nothing accumulates. The
    // final 5 in four channels makes 20 for each of the 10 frames.
    options.keepNoise = 0.0f;
    const auto replaced = synthesizer(options).infer("Hi", "en", style, 3, 1.0f);
    EXPECT_EQ(replaced.samples, std::vector<float>(10, 4.0f * 5.0f)) << "only the last step's output is kept";
}

TEST_F(Supertonic3SynthesizerTest, SpeedScalesTheDurationWithinItsFloors) {
    struct Case {
        float seconds;
        float speed;
        float duration;
    };
    // Speed is raised to at least 0.05 before dividing, so 0, -1 and 0.05 all turn 0.5 s into 10
    // s. The result is then raised to at least 0.05 s: 0.06 / 2 = 0.03 becomes 0.05, and so does a
    // negative prediction.
    const Case cases[] = {
        {0.5f, 2.0f, 0.25f},         {0.5f, 0.0f, 0.5f / 0.05f}, {0.5f, -1.0f, 0.5f / 0.05f},
        {0.5f, 0.05f, 0.5f / 0.05f}, {0.06f, 2.0f, 0.05f},       {-3.0f, 1.0f, 0.05f},
    };
    for (const auto& c : cases) {
        const auto result = synthesizer(lasting(c.seconds)).infer("Hi", "en", style, 0, c.speed);
        EXPECT_EQ(result.duration, c.duration) << c.seconds << " at " << c.speed;
        // Frames are rounded up: 0.25 s is 250 samples, or 12.5 frames, so 13 run.
        EXPECT_EQ(result.samples.size(), static_cast<std::size_t>(std::ceil(c.duration * 1000.0f / 20.0f)));
    }
}

TEST_F(Supertonic3SynthesizerTest, TheWaveformIsCutToThePredictedDuration) {
    auto options = lasting(0.51f);
    // Makes the vocoder answer 20 samples per frame, the real frame length, so its output can run
    // past the predicted duration.
    options.vocoderRepeats = 20;
    // 510 samples need 26 frames; the vocoder answers 520 samples.
    EXPECT_EQ(synthesizer(options).infer("Hi", "en", style, 1, 1.0f).samples.size(), 510u);
    // 500 samples fill 25 frames exactly, so nothing is cut.
    options.seconds = 0.5f;
    EXPECT_EQ(synthesizer(options).infer("Hi", "en", style, 1, 1.0f).samples.size(), 500u);
}

TEST_F(Supertonic3SynthesizerTest, BucketsPadTheLatentAndTheVocoderGetsItsOwnLength) {
    const auto bucketed = Estimator::aneBucketed(Quantization::int4);
    // 6 s at 1000 Hz is 300 frames: the 512-frame bucket (its input shape is
    // fixed) runs, and the vocoder sees the 300 frames of speech.
    const auto result = synthesizer(lasting(6.0f), bucketed).infer("Hi", "en", style, 2, 1.0f);
    // 300 and not 512: the padding is removed again before the vocoder runs.
    ASSERT_EQ(result.samples.size(), 300u);
    // Two steps add 0 + 2 and 1 + 2, together 5 per channel. Padding that leaked into the speech
    // would change these sums.
    for (float sample : result.samples) EXPECT_NEAR(sample, 4.0f * (noiseValue + 5.0f), 1e-4f);

    // 600 frames fit no bucket; a dynamic estimator runs them.
    EXPECT_EQ(testing::failureAs<Supertonic3Error>(
                  [&] { synthesizer(lasting(12.0f), bucketed).infer("Hi", "en", style, 2, 1.0f); }),
              "Supertonic3 vector_estimator inference failed: latent length 600 exceeds largest ANE bucket 512; use a "
              "dynamic VectorEstimator");
    EXPECT_EQ(synthesizer(lasting(12.0f)).infer("Hi", "en", style, 2, 1.0f).samples.size(), 600u);
}

TEST_F(Supertonic3SynthesizerTest, StylesAreSentWithABatchOfOneAndMustFitTheirShape) {
    auto handMade = style;
    // The leading 7 and 3 are ignored and sent as 1. The value counts still fit, since 1 x 50 x
    // 256 is 12800 and 1 x 8 x 16 is 128.
    handMade.ttlDims = {7, 50, 256};
    handMade.dpDims = {3, 8, 16};
    auto voice = synthesizer(lasting(0.2f));
    EXPECT_EQ(voice.infer("Hi", "en", handMade, 1, 1.0f).samples.size(), 10u);

    auto shortStyle = style;
    shortStyle.ttlValues.pop_back();
    EXPECT_EQ(testing::failureAs<Supertonic3Error>([&] { voice.infer("Hi", "en", shortStyle, 1, 1.0f); }),
              "Supertonic3 tensor tensor shape mismatch: expected [1, 50, 256], got len=12799 (Supertonic3 makeFloat32 "
              "tensor shape mismatch: expected 12800 (shape [1, 50, 256]), got 12799)");
    shortStyle = style;
    // One value short of the 128 that the second style tensor needs.
    shortStyle.dpValues.resize(127);
    try {
        voice.infer("Hi", "en", shortStyle, 1, 1.0f);
        ADD_FAILURE() << "no failure";
    } catch (const Supertonic3Error& error) {
        // Must stop here on another kind, because std::get throws when the variant holds a
        // different case.
        ASSERT_EQ(error.kind(), Supertonic3Error::Kind::invalidTensorShape);
        EXPECT_EQ(std::get<Supertonic3Error::InvalidTensorShape>(error.errorCase()).stage, "tensor");
    }
}

TEST_F(Supertonic3SynthesizerTest, RefusesWhatCannotBeSynthesised) {
    auto voice = synthesizer(lasting(0.2f));
    // Each case pairs a call with the start of its expected message. The emoji is dropped by
    // normalization, which leaves no text to speak.
    const std::vector<std::pair<std::function<void()>, std::string>> cases = {
        {[&] { voice.infer("Hi", "zh", style, 1, 1.0f); }, "Supertonic3 unsupported language 'zh'."},
        {[&] { voice.infer("\U0001F600", "en", style, 1, 1.0f); },
         "Supertonic3 received empty text after normalization."},
        {[&] { voice.infer("Hi", "en", style, -1, 1.0f); },
         "Supertonic3 vector_estimator inference failed: totalSteps must be 0 or more, got -1"},
    };
    for (const auto& [call, start] : cases)
        EXPECT_EQ(testing::failureAs<Supertonic3Error>(call).rfind(start, 0), 0u) << start;

    // A negative step count is refused before a model is even asked for.
    voice.store()->unload();
    EXPECT_EQ(testing::failureAs<Supertonic3Error>([&] { voice.infer("Hi", "en", style, -2, 1.0f); }),
              "Supertonic3 vector_estimator inference failed: totalSteps must be 0 or more, got -2");
    // With a valid step count the call gets as far as the unloaded store.
    EXPECT_EQ(testing::failureAs<Supertonic3Error>([&] { voice.infer("Hi", "en", style, 1, 1.0f); }),
              "Supertonic3 manager has not been initialized. Call initialize() first.");

    // A predicted duration with no sample count: infinite, or beyond any
    // 64-bit count at 1000 Hz.
    auto endless = lasting(0.0f);
    // 3.0e38 is close to the largest float, about 3.4e38, so two characters already overflow to
    // infinity.
    endless.secondsPerCharacter = 3.0e38f;
    EXPECT_EQ(testing::failureAs<Supertonic3Error>([&] { synthesizer(endless).infer("Hi", "en", style, 1, 1.0f); }),
              "Supertonic3 duration_predictor inference failed: predicted duration inf s has no representable sample "
              "count");
    // Finite, but 1e17 s at 1000 Hz is 1e20 samples, while a signed 64-bit count ends near 9.2e18.
    EXPECT_EQ(testing::failureAs<Supertonic3Error>([&] {
                  synthesizer(lasting(1.0e17f)).infer("Hi", "en", style, 1, 1.0f);
              }).rfind("Supertonic3 duration_predictor inference failed: predicted duration 1e+17 s", 0),
              0u);
}

TEST(Supertonic3ReshapeTest, HandsTheOutputOnOrCopiesIt) {
    auto output = std::make_shared<platform::coreml::MLMultiArray>(std::vector<std::int64_t>{1, 4, 3},
                                                                   platform::coreml::MLMultiArrayDataType::float32);
    // Same shape and already float32: the very same array comes back, not a copy.
    EXPECT_EQ(Supertonic3Synthesizer::reshape(output, {1, 4, 3}), output);
    output->setValue(5, 2.5);
    // A new shape with the same 12 elements gives a new array that keeps the flat order, so index
    // 5 still holds 2.5.
    const auto flat = Supertonic3Synthesizer::reshape(output, {12});
    EXPECT_NE(flat, output);
    EXPECT_EQ(flat->value(5), 2.5);
    auto halves = std::make_shared<platform::coreml::MLMultiArray>(std::vector<std::int64_t>{1, 4, 3},
                                                                   platform::coreml::MLMultiArrayDataType::float16);
    halves->setValue(7, 1.5);
    // The shape matches, but float16 has to be widened, so a copy is made. 1.5 is exact in both
    // types, which allows an exact comparison.
    const auto widened = Supertonic3Synthesizer::reshape(halves, {1, 4, 3});
    EXPECT_EQ(widened->dataType(), platform::coreml::MLMultiArrayDataType::float32);
    EXPECT_EQ(widened->value(7), 1.5);
    // 1 x 144 x 256 needs 36864 elements and the array has 12, so the reshape is refused.
    EXPECT_EQ(testing::failureAs<Supertonic3Error>([&] {
                  Supertonic3Synthesizer::reshape(output, {1, 144, 256});
              }),
              "Supertonic3 vector_estimator tensor shape mismatch: expected [1, 144, 256], got count=12");
}

} // namespace
} // namespace korvane
