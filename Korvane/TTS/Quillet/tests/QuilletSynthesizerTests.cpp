// The Quillet synthesizer on tiny scripted models (see QuilletTestModels.h):
// the ids script the durations and the acoustic model hands back the noise
// it is given, so frame counts, noise and inputs show in the samples.
#include "Korvane/TTS/Quillet/QuilletError.h"
#include "Korvane/TTS/Quillet/QuilletSynthesizer.h"
#include "Korvane/TTS/Quillet/testing/QuilletTestModels.h"
#include "Korvane/tests/FailureDescription.h"
#include "platform/coreml/MLDictionaryFeatureProvider.h"
#include "platform/coreml/MLModel.h"
#include "platform/coreml/MLMultiArray.h"
#include "platform/testing/TemporaryDirectory.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace korvane {
namespace {

namespace fs = std::filesystem;
using platform::coreml::MLModel;
using platform::coreml::MLMultiArray;
using platform::coreml::MLMultiArrayDataType;
using testing::QuilletDurationLayout;
using testing::QuilletTestModelOptions;
using Ids = std::vector<std::int32_t>;

// A text and an acoustic model written with the options and loaded.
struct ModelPair {
    // Both bundles go into the same folder under different names, so the two option sets cannot
    // overwrite each other.
    ModelPair(const QuilletTestModelOptions& textOptions, const QuilletTestModelOptions& acousticOptions) {
        testing::writeQuilletTextModel(folder.path(), textOptions);
        testing::writeQuilletAcousticModel(folder.path(), acousticOptions);
        text = std::make_unique<MLModel>(folder / "QuilletText.mlmodelc");
        acoustic = std::make_unique<MLModel>(folder / "QuilletAcoustic.mlmodelc");
    }
    explicit ModelPair(const QuilletTestModelOptions& options = {}) : ModelPair(options, options) {}

    // The fixed default seed makes repeated calls comparable; tests that check the noise itself
    // pass their own.
    std::vector<float> synthesize(const Ids& ids, std::optional<std::int32_t> voice = std::nullopt, float speed = 1.0f,
                                  std::uint64_t seed = 7) const {
        return QuilletSynthesizer::synthesize(ids, voice, speed, seed, *text, *acoustic);
    }

    // Declared before the models so that the folder exists when they are loaded and is removed
    // only after they are destroyed.
    platform::testing::TemporaryDirectory folder;
    std::unique_ptr<MLModel> text;
    std::unique_ptr<MLModel> acoustic;
};

// Returns the message of the QuilletError; the samples are of no interest here and are dropped.
std::string synthesisFailure(const ModelPair& models, const Ids& ids, std::optional<std::int32_t> voice = std::nullopt,
                             float speed = 1.0f) {
    return testing::failureAs<QuilletError>([&] { models.synthesize(ids, voice, speed); });
}

// The published SplitMix64 step, written out here so that the noise is held
// against the definition rather than against the package's own generator.
std::uint64_t splitMix(std::uint64_t& state) {
    // The state advances before it is mixed, so the first draw already depends on seed plus
    // increment and not on the bare seed.
    state += 0x9E3779B97F4A7C15ull;
    std::uint64_t z = state;
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
}

float uniformOf(std::uint64_t draw) {
    // The shift keeps the top 24 bits, 0 to 2^24 - 1. Adding 1 and scaling by 2^-24 gives values
    // from 2^-24 up to and including 1. Zero is left out because its logarithm is taken later, and
    // every value is exact in a float.
    return static_cast<float>((draw >> 40) + 1) * 0x1p-24f;
}

TEST(QuilletSynthesizer, TakesFrom3To512Ids) {
    const ModelPair models;
    // By default an id stands for a tenth of a frame: 0, 10 and 0 become durations 0, 1 and 0,
    // each ends up as one frame, and a frame is 600 samples, which makes 1800.
    EXPECT_EQ(models.synthesize(Ids{0, 10, 0}).size(), 3u * 600u);
    // Parentheses matter here: this is 512 ids of value 1, whereas braces would make a list of two
    // ids.
    EXPECT_EQ(models.synthesize(Ids(512, 1)).size(), 512u * 600u);
    // Voiced models fail any call that reaches them without a speaker, so
    // these refusals come before a model runs.
    const ModelPair trap({.voiced = true});
    EXPECT_EQ(synthesisFailure(trap, Ids(2, 1)),
              "Quillet input processing failed: token count 2 out of range (3...512)");
    EXPECT_EQ(synthesisFailure(trap, Ids(513, 1)),
              "Quillet input processing failed: token count 513 out of range (3...512)");
    EXPECT_EQ(synthesisFailure(trap, Ids{}), "Quillet input processing failed: token count 0 out of range (3...512)");
}

TEST(QuilletSynthesizer, ASpeedNotAboveZeroIsRefusedBeforeAnyModel) {
    const ModelPair trap({.voiced = true});
    // NaN is the telling row. It compares false with everything, so a check for speed <= 0 would
    // let it through; the refusal has to be the negation of speed > 0. Negative zero equals zero
    // and is refused too, with its sign kept in the text.
    const std::pair<float, std::string> cases[] = {{0.0f, "0.0"},
                                                   {-0.0f, "-0.0"},
                                                   {-1.5f, "-1.5"},
                                                   {std::numeric_limits<float>::quiet_NaN(), "nan"},
                                                   {-std::numeric_limits<float>::infinity(), "-inf"}};
    for (const auto& [speed, text] : cases)
        EXPECT_EQ(synthesisFailure(trap, Ids{0, 5, 0}, std::nullopt, speed),
                  "Quillet input processing failed: speed must be > 0, got " + text);
    // At a valid speed the same models do run and complain about the voice, which proves that the
    // refusals above came earlier.
    EXPECT_NE(synthesisFailure(trap, Ids{0, 5, 0}).find("\"voice\""), std::string::npos) << "the trap is armed";
}

TEST(QuilletSynthesizer, DurationsRoundHalfToEvenAndLastAtLeastOneFrame) {
    struct Case {
        std::vector<float> durations;
        float speed;
        std::vector<std::int64_t> counts;
    };
    // Each duration is divided by the speed, rounded with ties going to the even number, then
    // raised to at least 1. So 1.5 gives 2, 2.5 gives 2 and 3.5 gives 4; 5.0 at speed 2 is 2.5 and
    // gives 2; 0.4 at speed 0.5 is 0.8 and gives 1; -3.0 is raised to 1.
    const Case cases[] = {
        {{0.2f, 1.5f, 2.5f, 3.5f}, 1.0f, {1, 2, 2, 4}}, {{5.0f}, 2.0f, {2}},       {{7.0f, 0.4f}, 0.5f, {14, 1}},
        {{0.0f, -3.0f, 0.49f}, 1.0f, {1, 1, 1}},        {{4000.4f}, 1.0f, {4000}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(QuilletSynthesizer::frameCounts(c.durations, c.speed), c.counts) << c.durations.front();
}

// A quotient that is not finite or does not fit 64 bits has no frame count;
// it is refused instead of being converted into an arbitrary integer.
TEST(QuilletSynthesizer, ADurationWithoutAWholeFrameCountIsRefused) {
    struct Case {
        float duration;
        float speed;
    };
    // 1 / 1e-38 is about 1e38, still finite as a float but far above the 64-bit limit of about
    // 9.22e18, which 9.3e18 also just exceeds. The row with -1e30 shows that the range check comes
    // before the raise to one frame: -3.0 becomes 1, but this is refused.
    const Case cases[] = {{1.0f, 1e-38f},
                          {-1e30f, 1.0f},
                          {1e30f, 1.0f},
                          {9.3e18f, 1.0f},
                          {std::numeric_limits<float>::infinity(), 1.0f},
                          {std::numeric_limits<float>::quiet_NaN(), 1.0f}};
    for (const Case& c : cases) {
        const std::string failure = testing::failureAs<QuilletError>([&] {
            // In the rows at speed 1 the leading 1.0 is valid, so the refusal must come from the
            // second entry.
            QuilletSynthesizer::frameCounts({1.0f, c.duration}, c.speed);
        });
        EXPECT_EQ(failure.rfind("Quillet input processing failed: duration ", 0), 0u) << failure;
    }
    EXPECT_EQ(testing::failureAs<QuilletError>([] { QuilletSynthesizer::frameCounts({2.0f}, 1e-38f); }),
              "Quillet input processing failed: duration 2.0 at speed 1e-38 has no whole frame count");
    // Just below the limit a count is still given. The expected value goes through the same float,
    // because the float nearest to 9.2e18 is not exactly that number.
    EXPECT_EQ(QuilletSynthesizer::frameCounts({9.2e18f}, 1.0f).front(), static_cast<std::int64_t>(9.2e18f));
}

TEST(QuilletSynthesizer, FeaturesAreRepeatedOverTheirTokensFrames) {
    const std::vector<float> matrix = {1, 2, 3, 4, 5, 6};
    // The matrix is stored one channel after another, here 2 channels of 3 tokens. With counts 2,
    // 1 and 3 the first row 1 2 3 becomes 1 1 2 3 3 3, and the second row follows it in the same
    // layout.
    EXPECT_EQ(QuilletSynthesizer::expand(matrix, 2, {2, 1, 3}),
              (std::vector<float>{1, 1, 2, 3, 3, 3, 4, 4, 5, 6, 6, 6}));
    EXPECT_EQ(QuilletSynthesizer::expand(matrix, 3, {1, 1}), matrix);
    // Four channels of two tokens would need 8 values and there are 6. This is a caller's mistake,
    // reported as std::invalid_argument and not as a QuilletError.
    EXPECT_THROW(QuilletSynthesizer::expand(matrix, 4, {1, 1}), std::invalid_argument);
}

TEST(QuilletSynthesizer, TheModelsGetTheExpandedFeaturesAndTheNoise) {
    // With this weight the acoustic model adds the sum of all its input features to each noise
    // sample, so one wrongly expanded value would shift the entire output.
    const ModelPair models({.featureWeight = 1.0f});
    // Durations 0.1, 2.0 and 0.1: frames 1, 2 and 1.
    const std::vector<float> samples = models.synthesize(Ids{1, 20, 1}, std::nullopt, 1.0f, 99);
    const std::vector<float> noise = QuilletSynthesizer::noise(4 * 600, 99);
    ASSERT_EQ(samples.size(), noise.size());
    // Every channel of every frame holds its token's id: 224 + 512 channels
    // over 1 x 1 + 2 x 20 + 1 x 1.
    const float features = 736.0f * 42.0f;
    // Exact comparison is possible because the sum, 30912, and its partial sums are whole numbers
    // below 2^24, which a float holds without rounding in whatever order they are added.
    for (std::size_t i = 0; i < samples.size(); ++i) ASSERT_EQ(samples[i], noise[i] + features) << i;
    // Twice the speed halves the middle token.
    EXPECT_EQ(models.synthesize(Ids{1, 20, 1}, std::nullopt, 2.0f).size(), 3u * 600u);
}

TEST(QuilletSynthesizer, FourThousandFramesAreTheLimit) {
    // At scale 1 an id is its own duration in frames. The two zeros are raised to one frame each,
    // so 3998 in the middle makes exactly 4000 and 3999 makes 4001.
    const ModelPair models({.durationScale = 1.0f});
    const std::vector<float> samples = models.synthesize(Ids{0, 3998, 0}, std::nullopt, 1.0f, 5);
    EXPECT_EQ(samples.size(), 2400000u);
    // The default options add no features, so the output is the bare noise, here at its greatest
    // length.
    EXPECT_EQ(samples, QuilletSynthesizer::noise(2400000, 5));
    try {
        models.synthesize(Ids{0, 3999, 0});
        ADD_FAILURE() << "no failure";
    } catch (const QuilletError& error) {
        EXPECT_EQ(error.kind(), QuilletError::Kind::durationOverflow);
        const auto overflow = std::get<QuilletError::DurationOverflow>(error.errorCase());
        // The error carries the full count that was asked for, not one cut to the limit.
        EXPECT_EQ(overflow.frames, 4001);
        EXPECT_EQ(overflow.maxFrames, 4000);
    }
}

TEST(QuilletSynthesizer, NoiseIsSplitMixThroughBoxMullerInSinglePrecision) {
    for (std::uint64_t seed : {1ull, 42ull, 0x9E3779B97F4A7C15ull, 0xFFFFFFFFFFFFFFFFull}) {
        std::uint64_t state = seed;
        // The order of the draws is part of the result: the first of a pair sets the radius and
        // the second the angle.
        const float u1 = uniformOf(splitMix(state));
        const float u2 = uniformOf(splitMix(state));
        const std::vector<float> values = QuilletSynthesizer::noise(3, seed);
        ASSERT_EQ(values.size(), 3u);
        const float radius = std::sqrt(std::log(u1) * -2.0f);
        // The cosine comes first, then the sine. The values are compared bit for bit, so the
        // shortened constant and the float arithmetic have to match the generator's exactly;
        // double precision would give different last digits.
        EXPECT_EQ(values[0], std::cos(6.283185f * u2) * radius) << seed;
        EXPECT_EQ(values[1], std::sin(6.283185f * u2) * radius) << seed;
        const float u3 = uniformOf(splitMix(state));
        const float u4 = uniformOf(splitMix(state));
        // An odd length starts a new pair and uses only its cosine.
        EXPECT_EQ(values[2], std::cos(6.283185f * u4) * std::sqrt(std::log(u3) * -2.0f)) << seed;
    }
    // Seed 0 is replaced by this constant. Without that the two would differ, since the state is
    // advanced before the first draw.
    EXPECT_EQ(QuilletSynthesizer::noise(1200, 0), QuilletSynthesizer::noise(1200, 0x9E3779B97F4A7C15ull));
    EXPECT_NE(QuilletSynthesizer::noise(1200, 0), QuilletSynthesizer::noise(1200, 1));
    const auto longer = QuilletSynthesizer::noise(600, 3);
    // The requested length must not affect the values: a shorter run is the beginning of a longer
    // one with the same seed.
    EXPECT_EQ(QuilletSynthesizer::noise(6, 3), std::vector<float>(longer.begin(), longer.begin() + 6));
}

TEST(QuilletSynthesizer, DurationsMayComeInAnyShapeEndingInTheTokens) {
    std::vector<float> reference;
    for (auto layout : {QuilletDurationLayout::batchByTokens, QuilletDurationLayout::tokens,
                        QuilletDurationLayout::batchByRowByTokens}) {
        const ModelPair models({.durationLayout = layout});
        // The durations are 0, 2.5, 3.5 and 0, so the frames are 1, 2, 4 and 1 whichever layout
        // carries them.
        const auto samples = models.synthesize(Ids{0, 25, 35, 0});
        // The first layout provides the reference that the others are held against.
        if (reference.empty()) reference = samples;
        EXPECT_EQ(samples, reference) << static_cast<int>(layout);
    }
    EXPECT_EQ(reference.size(), (1u + 2u + 4u + 1u) * 600u);
    // [3, 1] holds the right number of values, but its last dimension is not the token count, so
    // it is refused rather than reinterpreted.
    const ModelPair column({.durationLayout = QuilletDurationLayout::tokensByOne});
    EXPECT_EQ(synthesisFailure(column, Ids{0, 25, 0}),
              "Quillet CoreML prediction failed: output 'duration' has shape [3, 1], expected 1\u00D73");
}

TEST(QuilletSynthesizer, OutputsAreReadByTheirStrides) {
    // [2, 1] x 3 time steps, rows padded to 4 elements.
    std::vector<float> padded = {1, 2, 3, -1, 4, 5, 6, -1};
    // With strides 8, 4 and 1, channel c at time t lies at index 4c + t, so the second row starts
    // at index 4. Reading the buffer straight through would bring in the -1 at index 3.
    auto strided = std::make_shared<MLMultiArray>(padded.data(), std::vector<std::int64_t>{1, 2, 3},
                                                  MLMultiArrayDataType::float32, std::vector<std::int64_t>{8, 4, 1});
    std::vector<float> column = {7};
    auto single = std::make_shared<MLMultiArray>(column.data(), std::vector<std::int64_t>{1, 1},
                                                 MLMultiArrayDataType::float32, std::vector<std::int64_t>{1, 1});
    auto flat = std::make_shared<MLMultiArray>(std::vector<std::int64_t>{3}, MLMultiArrayDataType::float32);
    auto integers = std::make_shared<MLMultiArray>(std::vector<std::int64_t>{1, 3}, MLMultiArrayDataType::int32);
    const platform::coreml::MLDictionaryFeatureProvider outputs(std::map<std::string, std::shared_ptr<MLMultiArray>>{
        {"strided", strided}, {"single", single}, {"flat", flat}, {"integers", integers}});

    EXPECT_EQ(QuilletSynthesizer::readChannelsByTime(outputs, "strided", 2, 3), (std::vector<float>{1, 2, 3, 4, 5, 6}));
    EXPECT_EQ(QuilletSynthesizer::readChannelsByTime(outputs, "single", 1, 1), std::vector<float>{7})
        << "[N, 1] is a row of tokens when N is 1";
    // A one-dimensional output counts as a single channel over time.
    EXPECT_EQ(QuilletSynthesizer::readChannelsByTime(outputs, "flat", 1, 3).size(), 3u);
    // The last row asks for 3 channels of 1 step from an array of shape [3]: the element count
    // fits, but the last dimension must be the time, so it fails.
    const std::pair<std::function<void()>, std::string> failures[] = {
        {[&] { QuilletSynthesizer::readChannelsByTime(outputs, "audio", 1, 3); }, "missing output 'audio'"},
        {[&] { QuilletSynthesizer::readChannelsByTime(outputs, "integers", 1, 3); },
         "output 'integers' is not float32"},
        {[&] { QuilletSynthesizer::readChannelsByTime(outputs, "strided", 3, 3); },
         "output 'strided' has shape [1, 2, 3], expected 3\u00D73"},
        {[&] { QuilletSynthesizer::readChannelsByTime(outputs, "flat", 3, 1); },
         "output 'flat' has shape [3], expected 3\u00D71"},
    };
    for (const auto& [call, text] : failures)
        EXPECT_EQ(testing::failureAs<QuilletError>(call), "Quillet CoreML prediction failed: " + text);
}

TEST(QuilletSynthesizer, OnlyASpeakerIndexSendsAVoiceToTheModels) {
    // Both models take the index: the acoustic one adds it to every sample.
    const ModelPair voiced({.voiced = true});
    // Id 5 is half a frame and rounds to 0, so all three tokens last one frame; the speaker index
    // 2 then shows up as 2.0 on top of the noise.
    const auto samples = voiced.synthesize(Ids{0, 5, 0}, 2, 1.0f, 11);
    const auto noise = QuilletSynthesizer::noise(static_cast<std::int64_t>(samples.size()), 11);
    ASSERT_EQ(samples.size(), noise.size());
    for (std::size_t i = 0; i < samples.size(); ++i) ASSERT_EQ(samples[i], noise[i] + 2.0f) << i;

    // Without an index neither model is given "voice": each model that
    // requires one fails for the want of it.
    const std::string missing = "The input feature \"voice\" is required but was not given.";
    EXPECT_NE(synthesisFailure(voiced, Ids{0, 5, 0}).find(missing), std::string::npos);
    // Here the text model needs no voice and gets through, so the failure can only come from the
    // acoustic model.
    const ModelPair acousticOnly({}, {.voiced = true});
    EXPECT_NE(synthesisFailure(acousticOnly, Ids{0, 5, 0}).find(missing), std::string::npos);
    // Models without a voice input run without an index and return the same noise with nothing
    // added.
    EXPECT_EQ(ModelPair().synthesize(Ids{0, 5, 0}, std::nullopt, 1.0f, 11), noise);
}

} // namespace
} // namespace korvane
