/*
 * Checks the steps between the speech tokens and the finished audio: the arrays given to the flow
 * model, those given to the vocoder, and the final cut and fade. One random generator is passed
 * through both stages, so the tests compare its state as well as the values, because an extra draw
 * in one stage would change all later noise. Most tests call the input builders directly; the last
 * one runs small echo models whose output can be predicted by hand.
 */
#include "Korvane/TTS/Chatterbox/ChatterboxError.h"
#include "Korvane/TTS/Chatterbox/ChatterboxStages.h"
#include "Korvane/TTS/Chatterbox/SplitMix64.h"
#include "Korvane/TTS/Chatterbox/testing/ChatterboxTestModels.h"
#include "platform/coreml/MLModel.h"
#include "platform/coreml/MLMultiArray.h"
#include "platform/coreml/testing/TestBundleWriter.h"
#include "platform/testing/TemporaryDirectory.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <numbers>

namespace korvane {
namespace {

using platform::coreml::MLMultiArray;
using platform::coreml::MLMultiArrayDataType;
using Stages = ChatterboxStages;

// Keeps the ratio of two feature frames per prompt token, with 80 values per frame. The features
// are 0.5, 1.5 and 2.5 in turn and so never zero, which lets a test tell copied values from
// padding.
ChatterboxTables::Voice voiceWith(std::int64_t promptTokens) {
    ChatterboxTables::Voice voice;
    for (std::int64_t i = 0; i < promptTokens; ++i) voice.promptTokens.push_back(static_cast<std::int32_t>(1000 + i));
    voice.promptFeat.rows = 2 * promptTokens;
    voice.promptFeat.cols = 80;
    for (std::int64_t i = 0; i < 2 * promptTokens * 80; ++i) voice.promptFeat.values.push_back(0.5f + float(i % 3));
    voice.embedding.assign(192, 0.25f);
    voice.condEmb = {1, 4, std::vector<float>(4, 0.0f)};
    return voice;
}

// Copies the storage as it lies in memory, so the array must hold float32 values without gaps.
std::vector<float> values(const MLMultiArray& array) {
    std::vector<float> copy(static_cast<std::size_t>(array.count()));
    std::memcpy(copy.data(), array.dataPointer(), copy.size() * sizeof(float));
    return copy;
}

std::vector<std::int32_t> integers(const MLMultiArray& array) {
    std::vector<std::int32_t> copy(static_cast<std::size_t>(array.count()));
    std::memcpy(copy.data(), array.dataPointer(), copy.size() * sizeof(std::int32_t));
    return copy;
}

// Gives the state a generator should have after a number of raw draws. Comparing with it proves
// how many draws a stage used, even where the values themselves are not checked.
SplitMix64 advanced(std::uint64_t seed, std::int64_t draws) {
    SplitMix64 rng(seed);
    for (std::int64_t i = 0; i < draws; ++i) rng.next();
    return rng;
}

TEST(SplitMix64Test, ThePublishedSequence) {
    SplitMix64 rng(0);
    EXPECT_EQ(rng.next(), 0xE220A8397B1DCDAFull);
    EXPECT_EQ(rng.next(), 0x6E789E6AA1B965F4ull);
    EXPECT_EQ(rng.next(), 0x06C45D188009454Full);
    // Uniforms are the top 53 bits; a normal takes two draws.
    SplitMix64 uniform(0);
    // Shifting right by 11 leaves 53 bits, which a double holds exactly. The scale of 2 to the
    // power of -53 then puts the result at 0 or above and below 1.
    EXPECT_EQ(uniform.nextUniform(), static_cast<double>(0xE220A8397B1DCDAFull >> 11) * 0x1.0p-53);
    SplitMix64 normal(7);
    normal.nextNormal();
    EXPECT_EQ(normal.state, advanced(7, 2).state);
}

TEST(ChatterboxStagesTest, FlowInputsOfAPromptAndSpeech) {
    const auto voice = voiceWith(150);
    std::vector<std::int64_t> speech;
    for (int i = 0; i < 100; ++i) speech.push_back(i * 60);
    SplitMix64 rng(42);
    // The pair gives the room for tokens and for frames. The 150 prompt tokens and 100 speech
    // tokens fill 250 of the 500 places, and the rest must be zero.
    auto inputs = Stages::flowInputs(voice, speech, {500, 1000}, rng);

    const auto tokens = integers(*inputs.at("tokens"));
    ASSERT_EQ(tokens.size(), 500u);
    for (int i = 0; i < 150; ++i) EXPECT_EQ(tokens[i], 1000 + i);
    for (int i = 0; i < 100; ++i) EXPECT_EQ(tokens[150 + i], i * 60);
    EXPECT_TRUE(std::all_of(tokens.begin() + 250, tokens.end(), [](std::int32_t t) { return t == 0; }));
    EXPECT_EQ(integers(*inputs.at("token_len")), (std::vector<std::int32_t>{250}));
    EXPECT_EQ(integers(*inputs.at("prompt_len")), (std::vector<std::int32_t>{150}));
    EXPECT_EQ(inputs.at("prompt_feat")->shape(), (std::vector<std::int64_t>{1, 1000, 80}));
    const auto features = values(*inputs.at("prompt_feat"));
    EXPECT_TRUE(std::equal(voice.promptFeat.values.begin(), voice.promptFeat.values.end(), features.begin()));
    // 150 prompt tokens make 300 frames of 80 values, so the padding starts at 24000.
    EXPECT_TRUE(std::all_of(features.begin() + 24000, features.end(), [](float v) { return v == 0.0f; }));
    EXPECT_EQ(values(*inputs.at("embedding")), voice.embedding);

    // Noise in the first 2L = 500 frames of every band, zeros after.
    ASSERT_EQ(inputs.at("z")->shape(), (std::vector<std::int64_t>{1, 80, 1000}));
    const auto z = values(*inputs.at("z"));
    SplitMix64 reference(42);
    // The order of the loops is part of the check: the draws go through one band's used frames
    // before the next band. Padding frames take no draws, or the noise would depend on the size of
    // the bucket.
    for (int band = 0; band < 80; ++band)
        for (int frame = 0; frame < 1000; ++frame) {
            const float expected = frame < 500 ? static_cast<float>(reference.nextNormal()) : 0.0f;
            ASSERT_EQ(z[band * 1000 + frame], expected) << band << " " << frame;
        }
    // 80 bands of 500 frames are 40000 normals, and at two draws each that is 80000 draws.
    EXPECT_EQ(rng.state, advanced(42, 2 * 80 * 500).state);
}

TEST(ChatterboxStagesTest, VocoderInputsSkipThePromptFrames) {
    MLMultiArray flowMel({1, 80, 1000}, MLMultiArrayDataType::float32);
    auto* mel = static_cast<float*>(flowMel.dataPointer());
    // Each value is its own index, so a copied value tells where it came from. Band 2 starts at
    // 2000, and after the 300 frames of 150 prompt tokens its first vocoder value must be 2300.
    for (int i = 0; i < 80000; ++i) mel[i] = static_cast<float>(i);
    SplitMix64 rng(9);
    auto inputs = Stages::vocoderInputs(flowMel, 200, 150, {500, 1000}, rng);

    const auto vocoderMel = values(*inputs.at("mel"));
    for (int band = 0; band < 80; ++band)
        for (int frame = 0; frame < 1000; ++frame)
            ASSERT_EQ(vocoderMel[band * 1000 + frame], frame < 200 ? float(band * 1000 + 300 + frame) : 0.0f);

    const auto phase = values(*inputs.at("phase_vec"));
    ASSERT_EQ(phase.size(), 9u);
    EXPECT_EQ(phase[0], 0.0f);
    SplitMix64 reference(9);
    const float piFloat = 3.14159250259399414f;
    // The uniforms for the phase are drawn before the noise, and the first phase takes none. The
    // comparison is exact, so the sum has to be written in the same order and in float.
    for (int k = 1; k < 9; ++k) {
        const auto u = static_cast<float>(reference.nextUniform());
        EXPECT_EQ(phase[k], (u + u) * piFloat + (-piFloat));
        EXPECT_LE(std::abs(phase[k]), piFloat);
    }
    ASSERT_EQ(inputs.at("noise")->count(), 9 * 480 * 1000);
    const auto noise = values(*inputs.at("noise"));
    for (int i = 0; i < 1000; ++i) ASSERT_EQ(noise[i], static_cast<float>(reference.nextNormal()));
    // 8 uniforms and 4320000 normals make 8640008 draws. The noise fills the whole bucket,
    // although only 200 frames are used here.
    EXPECT_EQ(rng.state, advanced(9, 8 + 2 * 9 * 480 * 1000).state);

    // A flow output smaller than its bucket is refused before it is read.
    MLMultiArray small({1, 80, 999}, MLMultiArrayDataType::float32);
    SplitMix64 untouched(9);
    try {
        Stages::vocoderInputs(small, 200, 150, {500, 1000}, untouched);
        ADD_FAILURE() << "no error";
    } catch (const ChatterboxError& error) {
        EXPECT_EQ(error.localizedDescription(),
                  "Chatterbox synthesis failed: flow output holds 79920 values, expected at least 80000");
    }
}

TEST(ChatterboxStagesTest, EqualSeedsAndTokensGiveIdenticalNoise) {
    const auto voice = voiceWith(3);
    const std::vector<std::int64_t> speech = {5, 6, 7};
    MLMultiArray flowMel({1, 80, 1000}, MLMultiArrayDataType::float32);
    const auto run = [&](std::uint64_t seed) {
        // Both stages share the generator, so the vocoder's values depend on the draws the flow
        // stage made before it. The mel is left out of the comparison, since it holds no random
        // values.
        SplitMix64 rng(seed);
        auto flow = Stages::flowInputs(voice, speech, {500, 1000}, rng);
        auto vocoder = Stages::vocoderInputs(flowMel, 6, 3, {500, 1000}, rng);
        return std::vector<std::vector<float>>{values(*flow.at("z")), values(*vocoder.at("phase_vec")),
                                               values(*vocoder.at("noise"))};
    };
    const auto first = run(1234);
    EXPECT_EQ(first, run(1234));
    EXPECT_NE(first, run(1235));
}

TEST(ChatterboxStagesTest, FinishedAudioIsCutSilencedAndFadedIn) {
    std::vector<float> samples(100000, 1.0f);
    // 200 frames of 480 samples are 96000, so the last 4000 samples go. The first 480 become
    // silent, the next 480 rise from 0 to 1, and from sample 960 on the audio is unchanged.
    Stages::finishAudio(samples, 200);
    ASSERT_EQ(samples.size(), 96000u);
    for (int i = 0; i < 480; ++i) ASSERT_EQ(samples[i], 0.0f) << i;
    EXPECT_NEAR(samples[480], 0.0f, 1e-6f);
    EXPECT_FLOAT_EQ(samples[959], 1.0f);
    for (int i = 481; i < 960; ++i) ASSERT_GE(samples[i], samples[i - 1]) << i;
    EXPECT_EQ(samples[960], 1.0f);

    struct Case {
        std::size_t length;
        std::size_t faded;
    };
    for (const auto& c : {Case{300, 0}, Case{480, 0}, Case{700, 220}}) {
        std::vector<float> shortAudio(c.length, 2.0f);
        Stages::finishAudio(shortAudio, 200);
        // Audio shorter than the requested 200 frames keeps its length and is not padded.
        ASSERT_EQ(shortAudio.size(), c.length);
        for (std::size_t i = 0; i < std::min<std::size_t>(c.length, 480); ++i) ASSERT_EQ(shortAudio[i], 0.0f);
        for (std::size_t i = 480; i < c.length; ++i) {
            // Half a cosine wave: at sample 480 the cosine is -1 and the weight 0, and a full ramp
            // would end with weight 1 at sample 959. Audio of 700 samples stops on the way, at a
            // weight of about 0.43.
            const float w = (std::cos(static_cast<float>(i - 480) * 3.14159250259399414f / -479.0f +
                                      3.14159250259399414f) +
                             1.0f) *
                            0.5f;
            ASSERT_EQ(shortAudio[i], 2.0f * w) << i;
        }
    }
}

TEST(ChatterboxStagesTest, ModelsRunOnTheirInputsAndMissingOutputsAreNamed) {
    platform::testing::TemporaryDirectory folder;
    const platform::coreml::MLModel flow(testing::writeEchoFlow(folder.path(), "Flow.mlmodelc", 500));
    const platform::coreml::MLModel vocoder(testing::writeEchoVocoder(folder.path(), "Vocoder.mlmodelc", 1000));
    const auto voice = voiceWith(0);
    SplitMix64 rng(3);
    // No prompt and three tokens give six mel frames, which is the frame count passed to the
    // vocoder.
    const auto mel = Stages::runFlow(flow, voice, {7, 8, 9}, {500, 1000}, rng);
    // The echo flow puts the tokens in frames and the vocoder repeats each
    // frame 480 times: frame 0 is silenced, frame 1 faded in.
    const auto audio = Stages::runVocoder(vocoder, *mel, 6, 0, {500, 1000}, rng);
    ASSERT_EQ(audio.size(), 6u * 480u);
    EXPECT_EQ(audio[0], 0.0f);
    // Sample 959 ends the fade in frame 1, where the token is 8. Frame 2 starts at sample 960 with
    // 9 unchanged, and frame 3 is already padding.
    EXPECT_GT(audio[959], 7.9f);
    EXPECT_EQ(audio[2 * 480], 9.0f);
    EXPECT_EQ(audio[3 * 480 + 17], 0.0f);

    // A flow model without "mel".
    platform::coreml::testing::TestBundleWriter wrong(R"(program(1.3)
{
    func main<ios17>(tensor<int32, [1, 500]> tokens) {
            tensor<int32, [1, 500]> other = identity(x = tokens)[name = string("other")];
        } -> (other);
}
)");
    // This model has a valid tokens input and an output called "other", so the failure comes from
    // looking up the result.
    const platform::coreml::MLModel missing(wrong.write(folder.path(), "Wrong"));
    try {
        Stages::runFlow(missing, voice, {7}, {500, 1000}, rng);
        ADD_FAILURE() << "no error";
    } catch (const ChatterboxError& error) {
        EXPECT_EQ(error.localizedDescription(), "Chatterbox synthesis failed: flow output missing");
    }
}

} // namespace
} // namespace korvane
