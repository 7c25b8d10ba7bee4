// The Morrant synthesizer over tiny scripted bundles (see
// MorrantTestModels.h): token i lasts ceil((id_i + bias) / speed) frames,
// and every frame's samples are the sum of its prior values over the
// channels, so a test works out durations, noise and samples by hand.
#include "Korvane/TTS/Morrant/MorrantConstants.h"
#include "Korvane/TTS/Morrant/MorrantError.h"
#include "Korvane/TTS/Morrant/MorrantModelStore.h"
#include "Korvane/TTS/Morrant/MorrantNoiseSource.h"
#include "Korvane/TTS/Morrant/MorrantSymbols.h"
#include "Korvane/TTS/Morrant/MorrantSynthesizer.h"
#include "Korvane/TTS/Morrant/testing/MorrantTestModels.h"
#include "Korvane/TTS/Morrant/tests/MorrantTestSupport.h"
#include "Korvane/tests/FailureDescription.h"
#include "platform/testing/TemporaryDirectory.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>

namespace korvane {
namespace {

namespace fs = std::filesystem;
using morrant::testing::expectMorrantError;
using platform::coreml::MLComputeUnits;
using Options = testing::MorrantTestModelOptions;
using Ids = std::vector<std::int32_t>;

constexpr MorrantVariant nanoVariant = MorrantVariant::nano;
constexpr int channels = 128;
constexpr int hop = 256;

// What the scripted models and the synthesizer give, worked out here.
std::vector<float> expectedAudio(const Ids& tokens, float noiseScale, float speed, std::uint64_t seed,
                                 const Options& options) {
    std::vector<float> frames;
    MorrantNoiseSource noise(seed);
    for (std::int32_t id : tokens) {
        const auto count = static_cast<int>(std::ceil((static_cast<float>(id) + options.durationBias) / speed));
        for (int frame = 0; frame < count; ++frame) {
            double sum = 0.0;
            for (int c = 0; c < channels; ++c)
                sum += static_cast<float>(id + c) + std::exp(options.logDeviation) * noise.nextGaussian() * noiseScale;
            frames.push_back(static_cast<float>(sum) * options.audioGain);
        }
    }
    std::vector<float> audio;
    for (float value : frames) audio.insert(audio.end(), hop, value);
    MorrantSynthesizer::shapeWaveform(audio, static_cast<std::int64_t>(frames.size()));
    return audio;
}

void expectClose(const std::vector<float>& actual, const std::vector<float>& expected, double tolerance) {
    ASSERT_EQ(actual.size(), expected.size());
    for (std::size_t i = 0; i < actual.size(); ++i)
        ASSERT_NEAR(actual[i], expected[i], tolerance * std::max(1.0, std::abs(double(expected[i])))) << i;
}

class MorrantSynthesizerTest : public ::testing::Test {
protected:
    void SetUp() override { settings.environment.set("HOME", home.path().string()); }

    // A synthesizer over a fresh repository of bundles made with `options`,
    // changed by `adjust` before the store loads.
    MorrantSynthesizer synthesizerWith(const Options& options,
                                       const std::function<void(const fs::path&)>& adjust = {}) {
        const fs::path base = root.path() / std::to_string(folders++);
        testing::writeMorrantRepository(base / "morrant-v2-coreml" / "nano", nanoVariant, options);
        if (adjust) adjust(base / "morrant-v2-coreml" / "nano");
        auto store = std::make_shared<MorrantModelStore>(nanoVariant, base, MLComputeUnits::cpuOnly);
        store->loadIfNeeded();
        return MorrantSynthesizer(store, nanoVariant);
    }

    platform::testing::LoopbackHub hub;
    testing::HubSettings settings{hub};
    platform::testing::TemporaryDirectory root, home;
    int folders = 0;
    const Options quiet{0.5f, 0.0f, 1e-5f, std::nullopt, "fp32"};
};

TEST_F(MorrantSynthesizerTest, FramesFromTheTokensMeanDeviationAndNoise) {
    const Options options{0.5f, -0.5f, 1e-5f, std::nullopt, "fp32"};
    const auto synthesizer = synthesizerWith(options);
    const Ids tokens = {0, 50, 0, 83, 0, 3};
    const auto audio = synthesizer.synthesize(tokens, 0.667f, 1.0f, 7);
    EXPECT_EQ(audio.size(), std::size_t(1 + 51 + 1 + 84 + 1 + 4) * hop);
    expectClose(audio, expectedAudio(tokens, 0.667f, 1.0f, 7, options), 1e-5);
    // Seed 0 starts where 0x9E3779B97F4A7C15 does; other seeds draw other noise.
    EXPECT_EQ(synthesizer.synthesize(tokens, 0.667f, 1.0f, 0),
              synthesizer.synthesize(tokens, 0.667f, 1.0f, 0x9E3779B97F4A7C15ull));
    EXPECT_NE(synthesizer.synthesize(tokens, 0.667f, 1.0f, 0), synthesizer.synthesize(tokens, 0.667f, 1.0f, 1));
    // Without noise the mean alone is left.
    expectClose(synthesizer.synthesize(tokens, 0.0f, 1.0f, 3), expectedAudio(tokens, 0.0f, 1.0f, 99, options), 1e-6);
}

TEST_F(MorrantSynthesizerTest, TheTotalChoosesTheBucketAndTheAudioIsCutToIt) {
    // Buckets that answer as many samples as they have frames, fewer than
    // the frames' 256 each, so the whole answer is kept and tells the bucket.
    const auto telling = synthesizerWith(quiet, [&](const fs::path& repoDir) {
        for (int frames : MorrantConstants::frameBuckets) {
            Options options = quiet;
            options.audioSamples = frames;
            fs::remove_all(repoDir / ("synthesizer_f" + std::to_string(frames) + ".mlmodelc"));
            testing::writeMorrantBucket(repoDir, nanoVariant, frames, options);
        }
    });
    const auto cut = synthesizerWith(quiet);
    // A single token of id t lasts t + 1 frames.
    const struct {
        std::int32_t id;
        std::size_t bucket;
    } cases[] = {{255, 256}, {256, 384}, {2047, 2048}};
    for (const auto& c : cases) {
        EXPECT_EQ(telling.synthesize({c.id}, 0.0f, 1.0f, 1).size(), c.bucket) << c.id;
        EXPECT_EQ(cut.synthesize({c.id}, 0.0f, 1.0f, 1).size(), std::size_t(c.id + 1) * hop) << c.id;
    }
    expectMorrantError([&] { cut.synthesize({2048}, 0.0f, 1.0f, 1); }, MorrantError::durationOverflow(2049, 2048));
}

TEST_F(MorrantSynthesizerTest, DurationsAreCeilingsOfTheScaledPredictions) {
    const auto synthesizer = synthesizerWith(quiet);
    // 0.5, 10.5 and 20.5 frames: 1 + 11 + 21 at speed 1; halved first at
    // speed 2, 0.25, 5.25 and 10.25 round up to 1 + 6 + 11.
    EXPECT_EQ(synthesizer.synthesize({0, 10, 20}, 0.0f, 1.0f, 1).size(), std::size_t(33 * hop));
    EXPECT_EQ(synthesizer.synthesize({0, 10, 20}, 0.0f, 2.0f, 1).size(), std::size_t(18 * hop));
    EXPECT_EQ(MorrantSynthesizer::durations({std::log(0.1f), std::log(10.5f)}, 2, 2.0f),
              (std::vector<std::int64_t>{1, 6}));
    // A predicted 0.1 frames still lasts one.
    const auto brief = synthesizerWith({0.1f, 0.0f, 1e-5f, std::nullopt, "fp32"});
    EXPECT_EQ(brief.synthesize({0, 0, 0}, 0.0f, 1.0f, 1).size(), std::size_t(3 * hop));
    // 255 symbols and their blanks fit the encoder's 512 positions; 256 do
    // not.
    const auto ids = [](int symbols) {
        return MorrantSymbols::intersperse(MorrantSymbols::sequence(std::string(std::size_t(symbols), 'a')));
    };
    EXPECT_EQ(brief.synthesize(ids(255), 0.0f, 64.0f, 1).size(), std::size_t(511 * hop));
    expectMorrantError([&] { brief.synthesize(ids(256), 0.0f, 64.0f, 1); },
                       MorrantError::inputProcessingFailed("token count 513 out of range (1...512)"));
    EXPECT_EQ(brief.synthesize(Ids(512, 0), 0.0f, 64.0f, 1).size(), std::size_t(512 * hop));
    expectMorrantError([&] { brief.synthesize({}, 0.0f, 1.0f, 1); },
                       MorrantError::inputProcessingFailed("token count 0 out of range (1...512)"));
}

TEST_F(MorrantSynthesizerTest, SpeedsAndDurationsThatAreNoFrameCountsAreRefused) {
    // No bucket exists: a refusal must come before any bucket is needed.
    const fs::path base = root.path() / "encoder-only";
    testing::writeMorrantRepository(base / "morrant-v2-coreml" / "nano", nanoVariant, quiet);
    auto store = std::make_shared<MorrantModelStore>(nanoVariant, base, MLComputeUnits::cpuOnly);
    store->loadIfNeeded();
    for (int frames : MorrantConstants::frameBuckets)
        fs::remove_all(base / "morrant-v2-coreml" / "nano" / ("synthesizer_f" + std::to_string(frames) + ".mlmodelc"));
    const MorrantSynthesizer synthesizer(store, nanoVariant);
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const struct {
        float speed;
        MorrantError::Kind kind;
        std::string prefix;
        std::string suffix;
    } cases[] = {
        {0.0f, MorrantError::Kind::inputProcessingFailed, "speed must be greater than 0 (got 0.0)", ""},
        {-1.0f, MorrantError::Kind::inputProcessingFailed, "speed must be greater than 0 (got -1.0)", ""},
        {nan, MorrantError::Kind::inputProcessingFailed, "speed must be greater than 0 (got nan)", ""},
        // 10.5 x 10^38 frames is no float; 10.5 x 10^30 is beyond 2^63.
        {1e-38f, MorrantError::Kind::inputProcessingFailed, "predicted duration of token 0 (inf frames)",
         " is not a frame count"},
        {1e-30f, MorrantError::Kind::inputProcessingFailed, "predicted duration of token 0 (1.05",
         " is not a frame count"},
        // About 10.5 x 10^10 frames is a count, just far too many.
        {1e-10f, MorrantError::Kind::durationOverflow, "", ""},
    };
    for (const auto& c : cases) {
        try {
            synthesizer.synthesize({10}, 0.0f, c.speed, 1);
            ADD_FAILURE() << "no refusal at speed " << c.speed;
        } catch (const MorrantError& error) {
            EXPECT_EQ(error.kind(), c.kind) << c.speed;
            if (const auto* refused = std::get_if<MorrantError::InputProcessingFailed>(&error.errorCase())) {
                EXPECT_EQ(refused->text.rfind(c.prefix, 0), 0u) << refused->text;
                EXPECT_TRUE(refused->text.ends_with(c.suffix)) << refused->text;
            }
            if (const auto* overflow = std::get_if<MorrantError::DurationOverflow>(&error.errorCase())) {
                EXPECT_GT(overflow->frames, 100'000'000'000);
                EXPECT_EQ(overflow->maxFrames, 2048);
            }
        }
    }
}

TEST_F(MorrantSynthesizerTest, TheWaveformIsCutFadedAndClipped) {
    // Three samples for a frame of 256: used whole, the ends faded to 0.
    Options three = quiet;
    three.audioSamples = 3;
    const auto short3 = synthesizerWith(three).synthesize({2}, 0.0f, 1.0f, 1);
    const float frame = static_cast<float>(2 * channels + channels * (channels - 1) / 2) * quiet.audioGain;
    EXPECT_EQ(short3, (std::vector<float>{0.0f, frame, 0.0f}));

    Options hundred = quiet;
    hundred.audioSamples = 100;
    const auto short100 = synthesizerWith(hundred).synthesize({2}, 0.0f, 1.0f, 1);
    ASSERT_EQ(short100.size(), 100u);
    EXPECT_EQ(short100[0], 0.0f);
    EXPECT_FLOAT_EQ(short100[25], frame * 0.5f);
    EXPECT_FLOAT_EQ(short100[74], frame * 0.5f);
    EXPECT_FLOAT_EQ(short100[50], frame * (49.0f / 50.0f));

    // Longer: 120 samples fade at each end, then what lies beyond +-1 is
    // clipped. The frame comes out at about +-2.
    for (float sign : {1.0f, -1.0f}) {
        Options loud = quiet;
        loud.audioGain = sign * 2.0f / (frame / quiet.audioGain);
        const auto audio = synthesizerWith(loud).synthesize({2}, 0.0f, 1.0f, 5);
        ASSERT_EQ(audio.size(), std::size_t(3 * hop));
        EXPECT_EQ(audio.front(), 0.0f);
        EXPECT_FLOAT_EQ(audio[30], sign * 0.5f);
        EXPECT_FLOAT_EQ(audio[audio.size() - 31], sign * 0.5f);
        for (std::size_t i = 61; i + 61 < audio.size(); ++i) ASSERT_EQ(audio[i], sign) << i;
    }
}

TEST_F(MorrantSynthesizerTest, HalfPrecisionOutputsAreRead) {
    Options half = quiet;
    half.outputType = "fp16";
    const Ids tokens = {1, 9, 0};
    expectClose(synthesizerWith(half).synthesize(tokens, 0.667f, 1.0f, 3),
                synthesizerWith(quiet).synthesize(tokens, 0.667f, 1.0f, 3), 2e-3);
}

TEST_F(MorrantSynthesizerTest, AnUnloadedStoreHasNoEncoder) {
    auto synthesizer = synthesizerWith(quiet);
    synthesizer.store()->unload();
    expectMorrantError([&] { synthesizer.synthesize({1}, 0.0f, 1.0f, 1); }, MorrantError::notInitialized());
}

} // namespace
} // namespace korvane
