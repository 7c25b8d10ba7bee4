/*
 * Checks the linear resampling of weight sequences for longer, equal and shorter output lengths,
 * and which inputs it refuses.
 */
#include "Korvane/Diarizer/Offline/Extraction/WeightInterpolation.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <vector>

namespace korvane {
namespace {

using WeightInterpolation::InterpolationCoefficients;

TEST(WeightInterpolation, UpsamplesTwoToFourOnCellCentres) {
    const InterpolationCoefficients coefficients(2, 4);
    EXPECT_EQ(coefficients.maxIndex, 1);
    EXPECT_EQ(coefficients.outputLength, 4);
    const float x0 = 2.0f, x1 = 10.0f;
    // Output i samples the input at (i + 0.5) * 2 / 4 - 0.5, that is at -0.25, 0.25, 0.75 and
    // 1.25. The outer two are clamped to the ends, so 2 and 10 give 2, 4, 8 and 10.
    const auto out = coefficients.interpolate(std::vector<float>{x0, x1});
    ASSERT_EQ(out.size(), 4u);
    EXPECT_FLOAT_EQ(out[0], x0);
    EXPECT_FLOAT_EQ(out[1], 0.75f * x0 + 0.25f * x1);
    EXPECT_FLOAT_EQ(out[2], 0.25f * x0 + 0.75f * x1);
    EXPECT_FLOAT_EQ(out[3], x1);
}

TEST(WeightInterpolation, OneInputIsCopiedAndEqualLengthsReproduce) {
    const InterpolationCoefficients single(1, 5);
    EXPECT_EQ(single.maxIndex, 0);
    EXPECT_EQ(single.interpolate(std::vector<float>{0.4f}), std::vector<float>(5, 0.4f));

    std::vector<float> weights;
    for (int i = 0; i < 589; ++i) weights.push_back(static_cast<float>(i % 7) * 0.13f);
    // With equal lengths the sample points fall on the inputs themselves, so the comparison can be
    // exact.
    const InterpolationCoefficients same(589, 589);
    EXPECT_EQ(same.interpolate(weights), weights);
}

TEST(WeightInterpolation, DownsamplingStaysInsideTheInput) {
    const InterpolationCoefficients coefficients(589, 100);
    EXPECT_LE(coefficients.maxIndex, 588);
    std::vector<float> ones(589, 1.0f);
    // The two blending weights add up to 1, so a constant input stays constant.
    for (const float v : coefficients.interpolate(ones)) EXPECT_FLOAT_EQ(v, 1.0f);
}

TEST(WeightInterpolation, RefusesWhatCallersNeverPass) {
    // Empty input yields an empty result instead of an error, whereas the single value given to a
    // length of 3 below throws.
    EXPECT_TRUE(InterpolationCoefficients(2, 4).interpolate(std::vector<float>{}).empty());
    EXPECT_THROW(InterpolationCoefficients(0, 4), std::invalid_argument);
    EXPECT_THROW(InterpolationCoefficients(3, 0), std::invalid_argument);
    EXPECT_THROW(InterpolationCoefficients(3, 6).interpolate(std::vector<float>{1.0f}), std::invalid_argument);
}

} // namespace
} // namespace korvane
