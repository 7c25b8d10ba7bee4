/*
 * Checks what is fed to the models: mel features cut from a fixed-size window of samples, and the
 * providers that hand arrays over under their input names. An extractor is made for a bin count
 * and window length, then takes a full window together with the number of samples that are real
 * audio. That count decides how many frames are valid, and normalization uses those frames alone
 * and zeroes the others. The helpers build a partly filled window and read the resulting arrays.
 */
#include "Korvane/Streaming/UnifiedDecoderFeatureProvider.h"
#include "Korvane/Streaming/UnifiedEncoderFeatureProvider.h"
#include "Korvane/Streaming/UnifiedJointDecisionFeatureProvider.h"
#include "Korvane/Streaming/UnifiedMelExtractor.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <memory>
#include <set>
#include <string>
#include <vector>

namespace {

using korvane::UnifiedMelExtractor;
using platform::coreml::MLMultiArray;
using platform::coreml::MLMultiArrayDataType;

// A short window keeps the frames few: 3200 samples, 21 frames.
constexpr std::int64_t window = 3200;

// Gives a full window whose first `valid` samples carry signal and whose remainder is zero.
// `valid` must not exceed `window`, as the loop writes without a bounds check. Squaring the index
// makes the signal change over time, so frames differ from each other.
std::vector<float> tone(std::int64_t valid) {
    std::vector<float> samples(static_cast<std::size_t>(window), 0.0f);
    for (std::int64_t i = 0; i < valid; ++i) {
        samples[static_cast<std::size_t>(i)] = 0.3f * std::sin(0.05f * static_cast<float>(i * i % 977));
    }
    return samples;
}

// The array has shape {1, bins, frames} and is stored bin by bin, so one step in `frame` moves one
// float and one step in `bin` moves a whole row of shape()[2] floats.
float melAt(const MLMultiArray& mel, std::int64_t bin, std::int64_t frame) {
    return static_cast<const float*>(mel.dataPointer())[bin * mel.shape()[2] + frame];
}

std::int32_t lengthOf(const UnifiedMelExtractor::Features& features) {
    return static_cast<const std::int32_t*>(features.length->dataPointer())[0];
}

TEST(UnifiedMelExtractorTest, WindowsWithoutAFullHopOfAudioAreSilent) {
    const UnifiedMelExtractor extractor = UnifiedMelExtractor::make(128, window);
    // The hop is 160 samples: 3200 / 160 = 20 hops, and centred frames add one more.
    EXPECT_EQ(extractor.totalFrames, 21);
    // 159 is the largest count below one hop. Valid frames are valid / 160 rounded down, so it
    // gives 0 just as silence does, even though the samples are not zero.
    for (const std::int64_t valid : {0, 159}) {
        SCOPED_TRACE(valid);
        const auto features = extractor.features(tone(valid), valid);
        EXPECT_EQ(features.mel->shape(), (std::vector<std::int64_t>{1, 128, 21}));
        EXPECT_EQ(lengthOf(features), 0);
        for (std::int64_t bin = 0; bin < 128; ++bin)
            for (std::int64_t frame = 0; frame < 21; ++frame) ASSERT_EQ(melAt(*features.mel, bin, frame), 0.0f);
    }
}

TEST(UnifiedMelExtractorTest, TwoValidFramesNormalizePerBinAndTheRestIsZero) {
    const UnifiedMelExtractor extractor = UnifiedMelExtractor::make(128, window);
    const auto features = extractor.features(tone(320), 320);
    EXPECT_EQ(lengthOf(features), 2);
    // Two values per bin become ±1/√2 (their deviation over n - 1 is
    // |a - b| / √2), or 0 when equal.
    for (std::int64_t bin = 0; bin < 128; ++bin) {
        const float first = melAt(*features.mel, bin, 0);
        const float second = melAt(*features.mel, bin, 1);
        // Removing the mean of two values leaves them equally far from zero on opposite sides.
        EXPECT_NEAR(first, -second, 1e-5f) << bin;
        if (first != 0.0f) {
            // The tolerance is wider here because a small constant is added to the deviation
            // before dividing, which pulls the result slightly below 1/√2.
            EXPECT_NEAR(std::abs(first), std::sqrt(0.5f), 1e-3f) << bin;
        }
        for (std::int64_t frame = 2; frame < 21; ++frame) ASSERT_EQ(melAt(*features.mel, bin, frame), 0.0f);
    }
}

TEST(UnifiedMelExtractorTest, MelIsTheNormalizedMatrixBinMajor) {
    const UnifiedMelExtractor extractor = UnifiedMelExtractor::make(128, window);
    const auto samples = tone(2000);
    const auto features = extractor.features(samples, 2000);
    // 2000 / 160 = 12.5, so the half-covered thirteenth frame does not count as valid.
    EXPECT_EQ(lengthOf(features), 12);
    const UnifiedMelExtractor reference = UnifiedMelExtractor::make(128, window);
    // Rebuilds the expected result from the two underlying steps. The flat matrix is time-major
    // (frame * 128 + bin) while the features are bin-major, so the loop below also checks the
    // transposition. Exact equality is expected because both sides run the same arithmetic.
    auto flat =
        reference.mel->computeFlatTransposed(samples, 0.0f, korvane::AudioMelSpectrogram::PaddingMode::center, 21);
    UnifiedMelExtractor::normalizePerFeature(flat.mel, 128, 21, 12);
    for (std::int64_t frame = 0; frame < 21; ++frame)
        for (std::int64_t bin = 0; bin < 128; ++bin)
            ASSERT_EQ(melAt(*features.mel, bin, frame), flat.mel[static_cast<std::size_t>(frame * 128 + bin)]);
}

TEST(UnifiedMelExtractorTest, NormalizationOfConstantAndSingleFrames) {
    // Time-major, 2 bins: bin 0 constant, bin 1 rising; 4 frames, 3 valid.
    std::vector<float> matrix = {5, 1, 5, 2, 5, 3, 9, 9};
    // The padding frame {9, 9} must stay out of the statistics: with it, the mean of bin 1 would
    // be 15 / 4 = 3.75 instead of 2. For the constant bin 0 the added 1e-5 keeps the division from
    // being 0 / 0.
    UnifiedMelExtractor::normalizePerFeature(matrix, 2, 4, 3);
    EXPECT_EQ(matrix[0], 0.0f);
    EXPECT_EQ(matrix[2], 0.0f);
    EXPECT_EQ(matrix[4], 0.0f);
    // Mean 2, deviation sqrt(2 / 2) + 1e-5.
    EXPECT_FLOAT_EQ(matrix[1], -1.0f / 1.00001f);
    EXPECT_FLOAT_EQ(matrix[3], 0.0f);
    EXPECT_FLOAT_EQ(matrix[5], 1.0f / 1.00001f);
    EXPECT_EQ(matrix[6], 0.0f);
    EXPECT_EQ(matrix[7], 0.0f);

    std::vector<float> single = {4, -7, 1, 1};
    // With one valid frame, n - 1 is 0 and the deviation has no defined value. The result must
    // still be zeros and not NaN, which would spread through the encoder.
    UnifiedMelExtractor::normalizePerFeature(single, 2, 2, 1);
    EXPECT_EQ(single, (std::vector<float>{0, 0, 0, 0}));
}

// Each call makes a separate array, and the provider test compares pointers. Two inputs handed out
// under each other's names would therefore fail, and so would a copy.
std::shared_ptr<MLMultiArray> array(float value) {
    auto made = std::make_shared<MLMultiArray>(std::vector<std::int64_t>{1}, MLMultiArrayDataType::float32);
    made->setValue(0, value);
    return made;
}

TEST(UnifiedFeatureProviderTest, InputsByName) {
    const auto mel = array(1);
    const auto length = array(2);
    const auto prompt = array(3);
    const korvane::UnifiedEncoderFeatureProvider withoutPrompt(mel, length);
    EXPECT_EQ(withoutPrompt.featureNames(), (std::set<std::string>{"mel", "mel_length"}));
    EXPECT_EQ(withoutPrompt.featureValue("mel")->multiArrayValue(), mel);
    EXPECT_EQ(withoutPrompt.featureValue("mel_length")->multiArrayValue(), length);
    // An input that was not supplied and a name that does not exist both give an empty result, and
    // featureNames() leaves the prompt out too.
    EXPECT_FALSE(withoutPrompt.featureValue("prompt_id"));
    EXPECT_FALSE(withoutPrompt.featureValue("audio"));
    const korvane::UnifiedEncoderFeatureProvider withPrompt(mel, length, prompt);
    EXPECT_EQ(withPrompt.featureNames(), (std::set<std::string>{"mel", "mel_length", "prompt_id"}));
    EXPECT_EQ(withPrompt.featureValue("prompt_id")->multiArrayValue(), prompt);

    const auto h = array(4);
    const auto c = array(5);
    const auto targets = array(6);
    const auto targetLength = array(7);
    // The constructor takes the states before the targets, and all four arguments share one type,
    // so the compiler would not notice a swap; the name checks below do.
    const korvane::UnifiedDecoderFeatureProvider decoder(h, c, targets, targetLength);
    EXPECT_EQ(decoder.featureNames(), (std::set<std::string>{"targets", "target_length", "h_in", "c_in"}));
    EXPECT_EQ(decoder.featureValue("h_in")->multiArrayValue(), h);
    EXPECT_EQ(decoder.featureValue("c_in")->multiArrayValue(), c);
    EXPECT_EQ(decoder.featureValue("targets")->multiArrayValue(), targets);
    EXPECT_EQ(decoder.featureValue("target_length")->multiArrayValue(), targetLength);

    const auto encoderStep = array(8);
    const auto decoderStep = array(9);
    const korvane::UnifiedJointDecisionFeatureProvider joint(encoderStep, decoderStep);
    EXPECT_EQ(joint.featureNames(), (std::set<std::string>{"encoder_step", "decoder_step"}));
    EXPECT_EQ(joint.featureValue("encoder_step")->multiArrayValue(), encoderStep);
    EXPECT_EQ(joint.featureValue("decoder_step")->multiArrayValue(), decoderStep);
}

} // namespace
