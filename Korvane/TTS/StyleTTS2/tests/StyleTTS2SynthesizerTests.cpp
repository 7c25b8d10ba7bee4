// The eight-stage synthesizer over tiny stage bundles with the real feature
// names and shapes (see StyleTTS2TestModels.h): the BERT and sampler
// bundles take only their own bucket length, and the waveform carries the
// text encoder's values through alignment, product and frame shift, plus
// the acoustic style, so a whole result can be worked out by hand.
#include "Korvane/TTS/StyleTTS2/StyleTTS2Error.h"
#include "Korvane/TTS/StyleTTS2/StyleTTS2ModelStore.h"
#include "Korvane/TTS/StyleTTS2/StyleTTS2NoiseSource.h"
#include "Korvane/TTS/StyleTTS2/StyleTTS2Synthesizer.h"
#include "Korvane/TTS/StyleTTS2/testing/StyleTTS2TestModels.h"
#include "Korvane/TTS/StyleTTS2/tests/StyleTTS2TestSupport.h"
#include "Korvane/tests/HubRepositoryFixtures.h"
#include "platform/coreml/MLModel.h"
#include "platform/testing/LoopbackHub.h"
#include "platform/testing/TemporaryDirectory.h"

#include <gtest/gtest.h>

#include <list>

namespace korvane {
namespace {

namespace fs = std::filesystem;
using platform::coreml::MLComputeUnits;
using styletts2::testing::expectStyleError;
using styletts2::testing::failureText;
using styletts2::testing::tokenRun;
using testing::expectedStageWaveform;
using testing::StyleTTS2TestStages;

// A reference mel of three frames, all 1: the reference style begins with 1.
const std::vector<float> flatMel(80 * 3, 1.0f);

// Each test gets its own hub, settings and folders. The synthesizers are locals of the test
// bodies, so they are gone before the fixture destroys the folders their bundles were written to.
class StyleTTS2SynthesizerTest : public ::testing::Test {
protected:
    // Every call writes its bundles into a new folder, so one test can hold several synthesizers
    // with different `stages` without one overwriting another. The store is given the root, while
    // the bundles go into its "styletts2" subfolder.
    StyleTTS2Synthesizer synthesizerFor(const StyleTTS2TestStages& stages = {}) {
        const fs::path root = folders.emplace_back().path();
        testing::writeStyleTTS2Stages(root / "styletts2", stages);
        auto store = std::make_shared<StyleTTS2ModelStore>(root, MLComputeUnits::all);
        // Loads up front, so a failure in a test body comes from synthesis and not from a store
        // that was never loaded.
        store->loadIfNeeded();
        return StyleTTS2Synthesizer(store);
    }

    // Declared before `settings`, which is built from it: members are constructed in this order
    // and destroyed in reverse.
    platform::testing::LoopbackHub hub;
    testing::HubSettings settings{hub};
    // A list never moves its elements, so earlier folders stay put as later ones are added, and
    // all of them last until the test ends.
    std::list<platform::testing::TemporaryDirectory> folders;
};

TEST_F(StyleTTS2SynthesizerTest, TokenCountsRunAtTheLengthOfTheirBucket) {
    auto synthesizer = synthesizerFor();
    // Each BERT and sampler bundle takes only its own length, so a wrong
    // padding fails the prediction.
    for (int count : {1, 10, 57, 58, 64, 65, 200, 256}) {
        // 57 and 58, and 64 and 65, are neighbouring counts that check where one length stops
        // fitting; 256 is the longest run accepted, as 257 throws below.
        const auto ids = tokenRun(count);
        // With alpha 0 the style keeps the reference's leading 1, and the default stages give each
        // token one frame, hence the arguments 1 and 1.0f.
        EXPECT_EQ(synthesizer.synthesize(ids, flatMel, 3, 0.0f, 0.5f, 1), expectedStageWaveform(ids, 1, 1.0f)) << count;
    }
    expectStyleError([&] { synthesizer.synthesize(tokenRun(257), flatMel, 3, 0.3f, 0.7f, 1); },
                     StyleTTS2Error::noBucketAvailable(257));
    expectStyleError([&] { synthesizer.synthesize({}, flatMel, 3, 0.3f, 0.7f, 1); },
                     StyleTTS2Error::invalidTensorShape("tokens", "[1, N] with N >= 1", "[1, 0]"));
    // Loading and synthesis worked from the local folder alone.
    EXPECT_TRUE(hub.requests().empty());
}

TEST_F(StyleTTS2SynthesizerTest, BertPadsToItsLengthAndKeepsTheRealTimeSteps) {
    auto synthesizer = synthesizerFor();
    const auto ids = tokenRun(10);
    // Ten real tokens padded to 57: the expected `bertDur` is 10 ones followed by 47 zeros.
    const auto bert = synthesizer.runBert(ids, 10, 57);
    std::vector<float> mask(57, 0.0f);
    std::fill_n(mask.begin(), 10, 1.0f);
    EXPECT_EQ(bert.bertDur, mask);
    // Channel by channel, real tokens only: 1 to 10, then 2, 4 up to 20. That is 20 values, not 2
    // x 57, so padding columns that leaked through would show.
    std::vector<float> dEn;
    for (int channel = 1; channel <= 2; ++channel)
        for (auto id : ids) dEn.push_back(float(channel * id));
    EXPECT_EQ(bert.dEn, dEn);
}

TEST_F(StyleTTS2SynthesizerTest, NoiseInputsFollowTheSeed) {
    // With this option the sampler's result is the noise it was fed, which makes the draws
    // visible.
    auto synthesizer = synthesizerFor({.echoNoiseSampler = true});
    const std::vector<float> bertDur(57, 1.0f), refS(256, 0.0f);
    // Everything but the seed is fixed, so two results can differ only through it.
    const auto noiseFor = [&](std::uint64_t seed) {
        return synthesizer.runFusedSampler(bertDur, 1, 57, refS, seed, 10);
    };
    // noise_init, then noises_aux block by block: one stream of 1280 draws.
    EXPECT_EQ(noiseFor(7), StyleTTS2NoiseSource(7).nextGaussianArray(1280));
    EXPECT_EQ(noiseFor(7), noiseFor(7));
    // Seed 0 gives the same stream as this constant, so the two seeds are interchangeable.
    EXPECT_EQ(noiseFor(0), noiseFor(0xDEADBEEFCAFEBABEull));
    EXPECT_NE(noiseFor(7), noiseFor(8));
}

TEST_F(StyleTTS2SynthesizerTest, AlphaMixesTheSampledStyleIntoTheReference) {
    auto synthesizer = synthesizerFor();
    const auto ids = tokenRun(12);
    // The first draw for seed 5, the same seed the calls below pass, is the sampled style's
    // leading value.
    const float noise = StyleTTS2NoiseSource(5).nextGaussian();
    // The mix is reference x (1 - alpha) + sampled x alpha: alpha 0 leaves 1, alpha 1 leaves the
    // noise, and 0.25 gives 0.75 + noise x 0.25. The 0.9 passed after alpha must not affect the
    // waveform.
    const struct {
        float alpha;
        float ref0;
    } cases[] = {{0.0f, 1.0f}, {1.0f, noise}, {0.25f, 1.0f * 0.75f + noise * 0.25f}};
    for (const auto& c : cases)
        EXPECT_EQ(synthesizer.synthesize(ids, flatMel, 3, c.alpha, 0.9f, 5), expectedStageWaveform(ids, 1, c.ref0))
            << c.alpha;
}

TEST_F(StyleTTS2SynthesizerTest, RoundedDurationsSetTheFramesAndEveryTokenLastsAtLeastOne) {
    const auto ids = tokenRun(7);
    // The frames match the rounded sum of the logits' sigmoids, with a floor of one. Four at -20
    // sum to nearly 0 and still give 1; three at 20 give 3; three at 0 sum to 1.5 and give 2,
    // which truncation would miss.
    const struct {
        float logit;
        int logitsPerToken;
        int frames;
    } cases[] = {{-20.0f, 4, 1}, {20.0f, 3, 3}, {0.0f, 3, 2}, {0.0f, 1, 1}};
    for (const auto& c : cases) {
        // The logits are part of the written bundles, so each case needs a synthesizer of its own.
        auto synthesizer = synthesizerFor({.durationLogit = c.logit, .logitsPerToken = c.logitsPerToken});
        // 300 samples a frame: the upsampler got 2 x frames columns.
        const auto samples = synthesizer.synthesize(ids, flatMel, 3, 0.0f, 0.0f, 1);
        // For 3 frames: 300 x 7 x 3 - 50 = 6250 samples.
        EXPECT_EQ(samples.size(), 300u * 7 * c.frames - 50) << c.logit;
        EXPECT_EQ(samples, expectedStageWaveform(ids, c.frames, 1.0f)) << c.logit;
    }
}

TEST_F(StyleTTS2SynthesizerTest, TheLast50SamplesAreTrimmed) {
    // The fixed waveform counts up from 0, so the values show that the cut is at the end: 53
    // samples leave 0, 1, 2. Exactly 50 leave an empty result, not an error.
    const struct {
        int waveform;
        std::vector<float> samples;
    } cases[] = {{50, {}}, {51, {0.0f}}, {53, {0.0f, 1.0f, 2.0f}}};
    for (const auto& c : cases) {
        auto synthesizer = synthesizerFor({.fixedWaveformSamples = c.waveform});
        EXPECT_EQ(synthesizer.synthesize(tokenRun(3), flatMel, 3, 0.3f, 0.7f, 1), c.samples) << c.waveform;
    }
}

TEST_F(StyleTTS2SynthesizerTest, StageFailuresNameTheirStage) {
    const auto ids = tokenRun(5);
    auto threeOutputs = synthesizerFor({.bertWithThirdOutput = true});
    expectStyleError([&] { threeOutputs.synthesize(ids, flatMel, 3, 0.3f, 0.7f, 1); },
                     StyleTTS2Error::inferenceFailed("bert", "expected 2 outputs, got 3"));

    for (const std::string stage : {"ref_encoder", "decoder_pre"}) {
        // The bundle name carries the "_fp16" suffix, but the message must name the bare stage.
        auto trapped = synthesizerFor({.trappedStage = stage + "_fp16"});
        const std::string text = failureText([&] { trapped.synthesize(ids, flatMel, 3, 0.3f, 0.7f, 1); });
        // Searching backwards from position 0 can match only at the start, so this is a prefix
        // test. The text after the prefix comes from the failure itself and is not pinned.
        EXPECT_EQ(text.rfind("StyleTTS2 " + stage + " inference failed: ", 0), 0u) << text;
    }

    // An output that does not fit the next stage is refused, not read past.
    auto shortStyle = synthesizerFor({.referenceStyleValues = 255});
    expectStyleError([&] { shortStyle.synthesize(ids, flatMel, 3, 0.3f, 0.7f, 1); },
                     StyleTTS2Error::invalidTensorShape("ref_encoder", "[1, 256]", "255 values"));

    // A mel that does not fill its frames is refused before any model runs.
    auto synthesizer = synthesizerFor();
    // Three frames of 80 bands need 240 values; 100 are given.
    expectStyleError([&] { synthesizer.synthesize(ids, std::vector<float>(100, 0.0f), 3, 0.3f, 0.7f, 1); },
                     StyleTTS2Error::invalidTensorShape("multiarray", "[1, 1, 80, 3] (240 values)", "100 values"));

    // The synthesizer shares this store, so unloading it takes the models away from a synthesizer
    // that already exists. Nothing after this line can synthesize with it.
    synthesizer.store()->unload();
    expectStyleError([&] { synthesizer.synthesize(ids, flatMel, 3, 0.3f, 0.7f, 1); }, StyleTTS2Error::notInitialized());
}

TEST_F(StyleTTS2SynthesizerTest, MultiOutputStagesAreReadInNameOrder) {
    auto synthesizer = synthesizerFor();
    const auto& store = *synthesizer.store();
    EXPECT_EQ(StyleTTS2Synthesizer::orderedOutputs(*store.durationPredictor()),
              (std::vector<std::string>{"d", "duration_logits"}));
    EXPECT_EQ(StyleTTS2Synthesizer::orderedOutputs(*store.fusedF0nHarSource()),
              (std::vector<std::string>{"f0_pred", "n_pred", "source_har"}));
    // Two channels of three frames, stored channel after channel. `f0` is the sum over the
    // channels (1 + 10 = 11) and `n` is half of that (5.5), so swapping these two outputs would
    // fail the test.
    const auto source = synthesizer.runFusedF0nHarSource({1, 2, 3, 10, 20, 30}, 2, 3, std::vector<float>(128, 0.0f));
    EXPECT_EQ(source.f0, (std::vector<float>{11, 22, 33}));
    EXPECT_EQ(source.n, (std::vector<float>{5.5f, 11, 16.5f}));
    EXPECT_EQ(source.har, source.f0);
}

} // namespace
} // namespace korvane
