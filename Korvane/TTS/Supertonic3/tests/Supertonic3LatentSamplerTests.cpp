/*
 * Checks the noise that starts a synthesis and the arrays that carry numbers in and out of the
 * models. The sampler tests replace the random source with a scripted, counting one, which makes
 * noise values, frame counts, masks and the number of draws exactly predictable. One test uses the
 * system source and checks its range and that two runs differ. The array tests then cover building
 * from a list and a shape, and reading back in logical order whatever the element type or strides.
 */
#include "Korvane/TTS/Supertonic3/Supertonic3Error.h"
#include "Korvane/TTS/Supertonic3/Supertonic3LatentSampler.h"
#include "Korvane/TTS/Supertonic3/Supertonic3MultiArray.h"
#include "Korvane/tests/FailureDescription.h"
#include "platform/coreml/MLMultiArray.h"

#include <gtest/gtest.h>

#include <cmath>

namespace korvane {
namespace {

using Sampler = Supertonic3LatentSampler;
using platform::coreml::MLMultiArray;
using platform::coreml::MLMultiArrayDataType;

// Cycles through `values`, counting the draws.
struct CyclingSource {
    // Must not be empty, since the position is taken modulo its size.
    std::vector<float> values;
    // Shared and not a plain counter, because the sampler may work on a copy of the source; draws
    // made through a copy still show up in the test's own object.
    std::shared_ptr<std::size_t> draws = std::make_shared<std::size_t>(0);
    float operator()() const { return values[(*draws)++ % values.size()]; }
};

// Fixes the built-in geometry: frames of 512 x 6 = 3072 samples and 24 x 6 = 144 channels.
Sampler::Sample sampled(const std::vector<float>& durations, const CyclingSource& source, int sampleRate = 44100) {
    return Sampler::sampleNoisyLatent(durations, sampleRate, 512, 6, 24, source);
}

// The latent is stored flat with the step running fastest, then the channel, then the item. With
// dims 2 x 144 x 15, item 1, channel 0, step 0 is at 144 x 15 = 2160.
float at(const Sampler::Sample& sample, std::int64_t item, std::int64_t channel, std::int64_t step) {
    const auto [batch, channels, length] = sample.dims;
    return sample.noisyLatent[static_cast<std::size_t>((item * channels + channel) * length + step)];
}

// One second is 44100 samples, or 14.36 frames of 3072, rounded up to 15. That makes 144 x 15 =
// 2160 values, with two uniform draws for one normal value, hence 4320 draws.
TEST(Supertonic3LatentSamplerTest, SizesTheLatentByTheLongestDuration) {
    const CyclingSource zero{{0.0f}};
    const auto one = sampled({1.0f}, zero);
    EXPECT_EQ(one.dims, (std::array<std::int64_t, 3>{1, 144, 15}));
    EXPECT_EQ(one.noisyLatent.size(), 2160u);
    EXPECT_EQ(one.latentMask, std::vector<float>(15, 1.0f));
    EXPECT_EQ(*zero.draws, 4320u);
    // A source always at 0: cos(0) x sqrt(-2 ln 0.0001) everywhere inside.
    const float expected = std::cos(6.283185f * 0.0f) * std::sqrt(-2.0f * std::log(0.0001f));
    EXPECT_NEAR(expected, 4.2919f, 1e-4f);
    // The logarithm of 0 is minus infinity, so the sampler raises the first draw to 0.0001.
    // Without that floor a source at 0 would give infinite noise.
    for (float value : one.noisyLatent) ASSERT_EQ(value, expected);

    struct Case {
        int sampleRate;
        std::int64_t frames;
    };
    // A waveform of exactly 3072 samples is one frame, one more is two.
    for (const auto& c : {Case{3072, 1}, Case{3073, 2}, Case{6144, 2}, Case{1, 1}})
        EXPECT_EQ(sampled({1.0f}, zero, c.sampleRate).dims[2], c.frames) << c.sampleRate;
    // An empty batch is not an error: it has no items and no frames, but keeps its channel count.
    const auto none = sampled({}, zero);
    EXPECT_EQ(none.dims, (std::array<std::int64_t, 3>{0, 144, 0}));
    EXPECT_TRUE(none.noisyLatent.empty());
    EXPECT_TRUE(none.latentMask.empty());
}

TEST(Supertonic3LatentSamplerTest, ShorterItemsAreMaskedAndSilencedAfterTheirLength) {
    // u1 = 0.5 then u2 = 0: every element is sqrt(2 ln 2); the other order
    // would give -sqrt(-2 ln 0.0001).
    const CyclingSource alternating{{0.5f, 0.0f}};
    const auto sample = sampled({1.0f, 0.5f}, alternating);
    EXPECT_EQ(sample.dims, (std::array<std::int64_t, 3>{2, 144, 15}));
    EXPECT_EQ(*alternating.draws, 2u * 2u * 144u * 15u) << "draws for the silenced frames too";
    std::vector<float> mask(30, 0.0f);
    std::fill_n(mask.begin(), 15, 1.0f);
    // Half a second is 22050 samples, or 7.18 frames, so the second item has 8 frames of speech
    // and 7 of padding. Its row starts at 15 because rows are as long as the longest item.
    std::fill_n(mask.begin() + 15, 8, 1.0f);
    EXPECT_EQ(sample.latentMask, mask);
    const float inside = std::sqrt(-2.0f * std::log(0.5f));
    for (std::int64_t channel = 0; channel < 144; ++channel)
        for (std::int64_t step = 0; step < 15; ++step) {
            ASSERT_EQ(at(sample, 0, channel, step), inside);
            ASSERT_EQ(at(sample, 1, channel, step), step < 8 ? inside : 0.0f) << channel << " " << step;
        }
}

TEST(Supertonic3LatentSamplerTest, RefusesDurationsOutsideTheContract) {
    // The valid 1.0 comes first in the list, so a bad duration must be found behind a good one.
    // The counter at 0 afterwards shows that the refusal comes before the first draw, so a refused
    // call does not advance the source.
    const CyclingSource zero{{0.0f}};
    for (float duration : {-1.0f, INFINITY, NAN, 1e30f})
        EXPECT_THROW(sampled({1.0f, duration}, zero), std::invalid_argument) << duration;
    EXPECT_THROW(Sampler::sampleNoisyLatent({1.0f}, 44100, 0, 6, 24, zero), std::invalid_argument);
    EXPECT_EQ(*zero.draws, 0u);
}

TEST(Supertonic3LatentSamplerTest, TheSystemSourceDrawsFreshUniformValues) {
    const auto source = Sampler::systemUniformSource();
    std::vector<float> draws;
    for (int i = 0; i < 1000; ++i) draws.push_back(source());
    for (float value : draws) {
        ASSERT_GE(value, 0.0f);
        // The upper end is excluded, the lower one is not, so 0 is a value the sampler has to cope
        // with.
        ASSERT_LT(value, 1.0f);
    }
    // Without a source argument the sampler uses its default one. A tenth of a second is 4410
    // samples, so 2 frames and 288 values, enough that two equal results would mean a repeated
    // sequence.
    const auto first = Sampler::sampleNoisyLatent({0.1f}, 44100, 512, 6, 24);
    const auto second = Sampler::sampleNoisyLatent({0.1f}, 44100, 512, 6, 24);
    EXPECT_NE(first.noisyLatent, second.noisyLatent);
}

TEST(Supertonic3LatentSamplerTest, MaskRowsFollowTheirLengths) {
    // A row has as many ones as its length, cut at the row size: 2 gives 1 1 0 0, 0 gives no ones,
    // and 9 fills the 4 places without spilling over.
    EXPECT_EQ(Sampler::mask({2, 0, 9}, 4), (std::vector<float>{1, 1, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1}));
    EXPECT_TRUE(Sampler::mask({3}, 0).empty());
}

TEST(Supertonic3MultiArrayTest, BuildsArraysOfExactlyTheirShape) {
    const auto array = Supertonic3MultiArray::makeFloat32({1, 2, 3, 4, 5, 6}, {2, 3});
    EXPECT_EQ(array->shape(), (std::vector<std::int64_t>{2, 3}));
    EXPECT_EQ(array->dataType(), MLMultiArrayDataType::float32);
    EXPECT_EQ(array->value(4), 5.0);
    // An empty shape is a scalar: the product of no sizes is 1, so exactly one value fits.
    const auto scalar = Supertonic3MultiArray::makeInt32({7}, {});
    EXPECT_EQ(scalar->count(), 1);
    EXPECT_EQ(scalar->value(0), 7.0);

    try {
        Supertonic3MultiArray::makeFloat32({1, 2, 3, 4, 5}, {2, 3});
        ADD_FAILURE() << "no failure";
    } catch (const Supertonic3Error& error) {
        const auto& shape = std::get<Supertonic3Error::InvalidTensorShape>(error.errorCase());
        EXPECT_EQ(shape.stage, "makeFloat32");
        EXPECT_EQ(shape.expected, "6 (shape [2, 3])");
        EXPECT_EQ(shape.got, "5");
    }
    EXPECT_EQ(testing::failureAs<Supertonic3Error>([] {
                  Supertonic3MultiArray::makeInt32({1, 2}, {1, 128});
              }),
              "Supertonic3 makeInt32 tensor shape mismatch: expected 128 (shape [1, 128]), got 2");
    // No list fills a shape whose product overflows or has a negative size.
    EXPECT_THROW(Supertonic3MultiArray::makeFloat32({}, {-1, 0}), Supertonic3Error);
    // The product is 2 to the power of 66, beyond 64 bits, so it can't be compared with the list
    // size without an overflow check.
    EXPECT_THROW(Supertonic3MultiArray::makeFloat32({1}, {1LL << 32, 1LL << 32, 4}), Supertonic3Error);
}

TEST(Supertonic3MultiArrayTest, ExtractsFloatsInLogicalOrder) {
    auto integers = Supertonic3MultiArray::makeInt32({1, -2}, {2});
    EXPECT_EQ(Supertonic3MultiArray::extractFloats(*integers), (std::vector<float>{1.0f, -2.0f}));
    MLMultiArray doubles({3}, MLMultiArrayDataType::float64);
    MLMultiArray halves({3}, MLMultiArrayDataType::float16);
    // Multiples of 0.5 and 0.25 are exact in half, single and double precision, so the conversions
    // can be compared without a tolerance.
    for (int i = 0; i < 3; ++i) {
        doubles.setValue(i, 0.5 * i - 1.0);
        halves.setValue(i, 0.25 * i);
    }
    EXPECT_EQ(Supertonic3MultiArray::extractFloats(doubles), (std::vector<float>{-1.0f, -0.5f, 0.0f}));
    EXPECT_EQ(Supertonic3MultiArray::extractFloats(halves), (std::vector<float>{0.0f, 0.25f, 0.5f}));
    // A column-major 2 x 2 array: its storage is not its logical order.
    float storage[] = {1, 3, 2, 4};
    // Strides of 1 and 2 put element (row, column) at row + 2 x column. Reading (0,0), (0,1),
    // (1,0), (1,1) visits storage positions 0, 2, 1, 3 and gives 1, 2, 3, 4; a plain copy of the
    // storage would give 1, 3, 2, 4.
    MLMultiArray columns(storage, {2, 2}, MLMultiArrayDataType::float32, {1, 2});
    EXPECT_EQ(Supertonic3MultiArray::extractFloats(columns), (std::vector<float>{1, 2, 3, 4}));
}

} // namespace
} // namespace korvane
