// The arithmetic between the stages: seeded noise, the Karras schedule,
// style blending, durations, alignment, transposition, products, the frame
// shift and the multi-array conversions.
#include "Korvane/TTS/StyleTTS2/StyleTTS2Constants.h"
#include "Korvane/TTS/StyleTTS2/StyleTTS2DiffusionSchedule.h"
#include "Korvane/TTS/StyleTTS2/StyleTTS2Error.h"
#include "Korvane/TTS/StyleTTS2/StyleTTS2GlueOps.h"
#include "Korvane/TTS/StyleTTS2/StyleTTS2MultiArray.h"
#include "Korvane/TTS/StyleTTS2/StyleTTS2NoiseSource.h"
#include "platform/coreml/MLMultiArray.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <numeric>

namespace korvane {
namespace {

using Glue = StyleTTS2GlueOps;
using platform::coreml::MLMultiArray;
using platform::coreml::MLMultiArrayDataType;
using Floats = std::vector<float>;

// Takes the shape first, as the cases below list it. The values must fill the shape exactly or
// makeFloat32 throws; a shape with a zero in it goes with an empty list.
std::shared_ptr<MLMultiArray> logitArray(const std::vector<std::int64_t>& shape, const Floats& values) {
    return StyleTTS2MultiArray::makeFloat32(values, shape);
}

TEST(StyleTTS2NoiseSource, SeedZeroStandsForTheSubstituteAndCallsContinueOneStream) {
    StyleTTS2NoiseSource zero(0), substitute(0xDEADBEEFCAFEBABEull);
    EXPECT_EQ(zero.state(), 0xDEADBEEFCAFEBABEull);
    // Equal output over 300 values shows that seed zero takes the substitute as its whole state,
    // not just for the first draw.
    EXPECT_EQ(zero.nextGaussianArray(300), substitute.nextGaussianArray(300));

    // 256 and 1024 values drawn in turn must equal 1280 drawn at once. The sampler's noise_init
    // and noises_aux have these sizes, so the order in which they are drawn from one source
    // decides their values.
    StyleTTS2NoiseSource split(42), whole(42);
    Floats joined = split.nextGaussianArray(256);
    const Floats rest = split.nextGaussianArray(1024);
    joined.insert(joined.end(), rest.begin(), rest.end());
    EXPECT_EQ(joined, whole.nextGaussianArray(1280));
    EXPECT_TRUE(StyleTTS2NoiseSource(1).nextGaussianArray(0).empty());
    EXPECT_NE(StyleTTS2NoiseSource(1).nextGaussianArray(4), StyleTTS2NoiseSource(2).nextGaussianArray(4));
}

TEST(StyleTTS2NoiseSource, ValuesAreBoxMullerOfTwoSplitMixDraws) {
    // Worked out from the published SplitMix64 step, independently of the
    // package's generator.
    const auto mix = [](std::uint64_t z) {
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
        return z ^ (z >> 31);
    };
    // The state grows by this step before each mix, and the unsigned sum is meant to wrap around
    // at 64 bits.
    const std::uint64_t golden = 0x9E3779B97F4A7C15ull;
    std::uint64_t state = 7;
    StyleTTS2NoiseSource source(7);
    for (int i = 0; i < 3; ++i) {
        // The shift keeps the top 53 bits, as many as a double's significand holds, and the factor
        // 2^-53 brings them into the range from 0 up to but not including 1.
        const double u1 = double(mix(state + golden) >> 11) * 0x1.0p-53;
        const double u2 = double(mix(state + 2 * golden) >> 11) * 0x1.0p-53;
        // One value uses up two draws, and the sine partner that Box-Muller could also give is not
        // kept. The state therefore moves by two steps per value, which the check of state() below
        // pins down.
        state += 2 * golden;
        EXPECT_EQ(source.nextGaussian(),
                  static_cast<float>(std::sqrt(-2.0 * std::log(u1)) * std::cos(2.0 * std::numbers::pi * u2)));
        EXPECT_EQ(source.state(), state);
    }
    // Standard normal over many draws.
    const Floats values = StyleTTS2NoiseSource(3).nextGaussianArray(20000);
    // The start value 0.0 makes accumulate add in double; an integer 0 would cut each partial sum
    // to a whole number.
    const double mean = std::accumulate(values.begin(), values.end(), 0.0) / values.size();
    double variance = 0.0;
    for (float v : values) variance += (v - mean) * (v - mean);
    variance /= values.size();
    EXPECT_NEAR(mean, 0.0, 0.03);
    EXPECT_NEAR(variance, 1.0, 0.05);
}

TEST(StyleTTS2DiffusionSchedule, KarrasSigmasFallFromMaxToMinThenZero) {
    const auto sigmas =
        StyleTTS2DiffusionSchedule::karrasSigmas(StyleTTS2Constants::diffusionSteps, StyleTTS2Constants::sigmaMin,
                                                 StyleTTS2Constants::sigmaMax, StyleTTS2Constants::rhoSchedule);
    const std::vector<double> expected = {3.0, 0.5579, 0.07036, 0.004758, 0.0001, 0.0};
    ASSERT_EQ(sigmas.size(), expected.size());
    // The tolerance is relative, a thousandth of each value, since the sigmas span more than four
    // orders of magnitude. For the last entry it is zero, so the closing 0 must be exact.
    for (std::size_t i = 0; i < expected.size(); ++i) EXPECT_NEAR(sigmas[i], expected[i], expected[i] * 1e-3) << i;
    // With two steps only the end points remain, so rho cancels out, apart from rounding, and the
    // result is 2.0, 0.5 and the closing zero.
    const auto two = StyleTTS2DiffusionSchedule::karrasSigmas(2, 0.5, 2.0, 7.0);
    ASSERT_EQ(two.size(), 3u);
    EXPECT_NEAR(two[0], 2.0, 1e-12);
    EXPECT_NEAR(two[1], 0.5, 1e-12);
    EXPECT_EQ(two[2], 0.0);
    // The schedule spaces its values by dividing by the number of steps less one, so a single step
    // has no spacing and is refused.
    EXPECT_THROW(StyleTTS2DiffusionSchedule::karrasSigmas(1, 0.1, 1.0, 7.0), std::invalid_argument);
}

TEST(StyleTTS2GlueOps, BlendTakesAlphaOfTheSampledAcousticHalfAndBetaOfItsProsodicHalf) {
    // The two styles have opposite signs and differ at each index but 0, so a swapped half, weight
    // or source shows up in the result.
    Floats sPred(256), refS(256);
    for (int i = 0; i < 256; ++i) {
        sPred[i] = float(i);
        refS[i] = float(-i);
    }
    const auto halves = [](const Floats& v) {
        return std::pair{Floats(v.begin(), v.begin() + 128), Floats(v.begin() + 128, v.end())};
    };
    auto style = Glue::blendStyle(sPred, refS, 0.0f, 0.0f);
    EXPECT_EQ(style.ref128, halves(refS).first);
    EXPECT_EQ(style.s128, halves(refS).second);
    style = Glue::blendStyle(sPred, refS, 1.0f, 1.0f);
    EXPECT_EQ(style.ref128, halves(sPred).first);
    EXPECT_EQ(style.s128, halves(sPred).second);
    // Different weights tell alpha from beta. Entry 100 of the first half is -75 + 25 = -50; entry
    // 100 of the second comes from index 128 + 100 = 228 and is -57 + 171 = 114.
    style = Glue::blendStyle(sPred, refS, 0.25f, 0.75f);
    EXPECT_FLOAT_EQ(style.ref128[100], -100.0f * 0.75f + 100.0f * 0.25f);
    EXPECT_FLOAT_EQ(style.s128[100], -228.0f * 0.25f + 228.0f * 0.75f);
    EXPECT_THROW(Glue::blendStyle(Floats(255), refS, 0.3f, 0.7f), std::invalid_argument);
}

TEST(StyleTTS2GlueOps, DurationsRoundTheSigmoidSumsHalfAwayFromZeroAndLastAtLeastOneFrame) {
    // The inverse of the sigmoid: a logit of ln(0.4 / 0.6) gives 0.4 back, a sum that rounds to 0
    // and has to be raised to one frame.
    const float forPointFour = std::log(0.4f / 0.6f);
    const struct {
        std::vector<std::int64_t> shape;
        Floats logits;
        std::vector<int> durations;
    } cases[] = {
        {{1, 1, 50}, Floats(50, 0.0f), {25}},    {{1, 1, 5}, Floats(5, 0.0f), {3}}, // 2.5
        {{1, 1, 3}, Floats(3, 0.0f), {2}},                                          // 1.5
        {{1, 1, 1}, {forPointFour}, {1}},                                           // 0.4
        {{1, 2, 2}, {-30, -30, 30, 30}, {1, 2}}, {{1, 0, 50}, {}, {}},
    };
    // A zero logit counts as 0.5, so five of them sum to 2.5 and must give 3, where rounding half
    // to even would give 2. In the two-token case the sums are nearly 0 and nearly 2, hence 1 and
    // 2. No tokens give no durations.
    for (const auto& c : cases)
        EXPECT_EQ(Glue::roundDurations(*logitArray(c.shape, c.logits)), c.durations) << c.logits.size();
    // The exception is caught by hand because its text matters too: it must name the tensor and
    // both shapes.
    try {
        Glue::roundDurations(*logitArray({1, 12}, Floats(12, 0.0f)));
        ADD_FAILURE() << "took logits of rank 2";
    } catch (const StyleTTS2Error& error) {
        EXPECT_EQ(error.localizedDescription(),
                  "StyleTTS2 duration_logits tensor shape mismatch: expected [1, T, C], got [1, 12]");
    }
}

TEST(StyleTTS2GlueOps, AlignmentGivesEachTokenItsRunOfFrames) {
    // The matrix is stored row by row, one row per token and one column per frame. Durations 2, 1
    // and 3 give 3 rows of 6, and each column holds a single 1.
    const auto alignment = Glue::buildAlignmentMatrix({2, 1, 3});
    EXPECT_EQ(alignment.totalFrames, 6);
    EXPECT_EQ(alignment.matrix, (Floats{1, 1, 0, 0, 0, 0, /**/ 0, 0, 1, 0, 0, 0, /**/ 0, 0, 0, 1, 1, 1}));
    // A zero duration keeps its row, all zeros, but adds no column, so later tokens keep their row
    // index. roundDurations itself gives no zeros.
    const auto gap = Glue::buildAlignmentMatrix({1, 0, 1});
    EXPECT_EQ(gap.totalFrames, 2);
    EXPECT_EQ(gap.matrix, (Floats{1, 0, /**/ 0, 0, /**/ 0, 1}));
    EXPECT_EQ(Glue::buildAlignmentMatrix({}).totalFrames, 0);
}

TEST(StyleTTS2GlueOps, TransposeProductAndShiftMoveValuesWhereTheStagesExpectThem) {
    EXPECT_EQ(Glue::transposeLast2D({1, 2, 3, 4, 5, 6}, 2, 3), (Floats{1, 4, 2, 5, 3, 6}));
    EXPECT_THROW(Glue::transposeLast2D({1, 2, 3}, 2, 2), std::invalid_argument);

    // Features [2 channels, 3 tokens] spread over durations [2, 1, 3].
    const auto alignment = Glue::buildAlignmentMatrix({2, 1, 3});
    // Multiplying by the alignment repeats each token's feature for as many frames as it lasts: 1,
    // 2, 3 become 1, 1, 2, 3, 3, 3. Each channel is spread on its own.
    EXPECT_EQ(Glue::matmulAligned({1, 2, 3, 10, 20, 30}, 2, 3, alignment.matrix, 6),
              (Floats{1, 1, 2, 3, 3, 3, /**/ 10, 10, 20, 30, 30, 30}));
    EXPECT_THROW(Glue::matmulAligned({1, 2}, 2, 3, alignment.matrix, 6), std::invalid_argument);

    // The shift repeats the first frame and drops the last, so the length stays the same. It
    // starts anew in each channel: the second row 4, 5, 6 becomes 4, 4, 5 and takes nothing from
    // the first. A single frame is left as it is.
    EXPECT_EQ(Glue::hifiganShift({1, 2, 3}, 1, 3), (Floats{1, 1, 2}));
    EXPECT_EQ(Glue::hifiganShift({1, 2, 3, 4, 5, 6}, 2, 3), (Floats{1, 1, 2, 4, 4, 5}));
    EXPECT_EQ(Glue::hifiganShift({7, 8, 9}, 3, 1), (Floats{7, 8, 9}));
    EXPECT_TRUE(Glue::hifiganShift({}, 0, 5).empty());
}

TEST(StyleTTS2MultiArray, BuildersFillTheShapeExactlyAndReadersConvertEveryType) {
    Floats style(256);
    std::iota(style.begin(), style.end(), 0.0f);
    const auto array = StyleTTS2MultiArray::makeFloat32(style, {1, 1, 256});
    EXPECT_EQ(array->dataType(), MLMultiArrayDataType::float32);
    EXPECT_EQ(StyleTTS2MultiArray::shape(*array), (std::vector<std::int64_t>{1, 1, 256}));
    EXPECT_EQ(StyleTTS2MultiArray::extractFloats(*array), style);
    try {
        StyleTTS2MultiArray::makeFloat32(Floats(255), {1, 1, 256});
        ADD_FAILURE() << "filled 256 places with 255 values";
    } catch (const StyleTTS2Error& error) {
        EXPECT_EQ(error.kind(), StyleTTS2Error::Kind::invalidTensorShape);
        EXPECT_EQ(error.localizedDescription(), "StyleTTS2 multiarray tensor shape mismatch: expected [1, 1, 256] "
                                                "(256 values), got 255 values");
    }
    const auto ids = StyleTTS2MultiArray::makeInt32({3, -1, 7}, {3});
    EXPECT_EQ(ids->dataType(), MLMultiArrayDataType::int32);
    EXPECT_EQ(StyleTTS2MultiArray::extractFloats(*ids), (Floats{3, -1, 7}));
    // An empty shape is a scalar: the product over no dimensions is 1, so exactly one value fills
    // it.
    EXPECT_EQ(StyleTTS2MultiArray::makeFloat32({2.5f}, {})->count(), 1);
    EXPECT_THROW(StyleTTS2MultiArray::makeInt32({1, 2}, {3}), StyleTTS2Error);

    for (auto type : {MLMultiArrayDataType::float16, MLMultiArrayDataType::float64}) {
        MLMultiArray other({2, 2}, type);
        // Multiples of one half up to 1.5 are exact in each of these types, so the values can be
        // compared without a tolerance.
        for (int i = 0; i < 4; ++i) other.setValue(i, 0.5 * i);
        EXPECT_EQ(StyleTTS2MultiArray::extractFloats(other), (Floats{0, 0.5f, 1, 1.5f}));
    }
    // A strided view reads in the order of its shape.
    Floats backing = {1, 2, 3, 4, 5, 6};
    // With strides 1 and 3, element [r, c] lies at r + 3c. The first row is therefore backing[0]
    // and backing[3], or 1 and 4; reading memory straight through would give 1, 2.
    MLMultiArray transposed(backing.data(), {3, 2}, MLMultiArrayDataType::float32, {1, 3});
    EXPECT_EQ(StyleTTS2MultiArray::extractFloats(transposed), (Floats{1, 4, 2, 5, 3, 6}));
}

} // namespace
} // namespace korvane
