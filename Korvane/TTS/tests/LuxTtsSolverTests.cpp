/*
 * Pins down the arithmetic around the flow-matching solver with small inputs worked out by hand:
 * spreading frames over tokens, the time grid, one update step and the total length. The functions
 * are static and are tested separately, so a failure points at one formula.
 */
#include "Korvane/TTS/LuxTTS/LuxTtsError.h"
#include "Korvane/TTS/LuxTTS/LuxTtsSolver.h"

#include <gtest/gtest.h>

namespace korvane {
namespace {

TEST(LuxTtsSolverTest, TokensIndexGivesEveryTokenItsShareAndTheRestToThePadSlot) {
    struct Case {
        std::int64_t tokens, frames;
        std::vector<std::int64_t> slots;
    };
    // Each token gets frames / tokens rounded down, and leftover frames take the index one past
    // the last token. For 3 tokens and 10 frames the share is 3, and the tenth frame gets slot 3.
    const Case cases[] = {
        {3, 10, {0, 0, 0, 1, 1, 1, 2, 2, 2, 3}},
        {4, 4, {0, 1, 2, 3}},
        {1, 3, {0, 0, 0}},
        {2, 7, {0, 0, 0, 1, 1, 1, 2}},
    };
    for (const auto& c : cases) EXPECT_EQ(LuxTtsSolver::tokensIndex(c.tokens, c.frames), c.slots) << c.frames;
}

TEST(LuxTtsSolverTest, TokensIndexRefusesLessThanOneFramePerToken) {
    try {
        // Three frames over four tokens would give a share of zero, so the call throws and reports
        // both numbers.
        LuxTtsSolver::tokensIndex(4, 3);
        FAIL() << "no error";
    } catch (const LuxTtsError& error) {
        EXPECT_EQ(error.kind(), LuxTtsError::Kind::degenerateDuration);
        EXPECT_EQ(error.featuresLength(), 3);
        EXPECT_EQ(error.tokensCount(), 4);
    }
}

TEST(LuxTtsSolverTest, TimeStepsFollowTheShiftedGrid) {
    const auto shifted = LuxTtsSolver::timeSteps(4, 0.5);
    // Each even step t becomes s * t / (1 + (s - 1) * t). With s = 0.5, t = 0.25 gives 0.125 /
    // 0.875 = 1/7. A shift of 1 leaves the grid even, and n steps give n + 1 points.
    const std::vector<double> expected = {0.0, 1.0 / 7.0, 1.0 / 3.0, 0.6, 1.0};
    ASSERT_EQ(shifted.size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i) EXPECT_NEAR(shifted[i], expected[i], 1e-15) << i;
    EXPECT_EQ(LuxTtsSolver::timeSteps(4, 1.0), (std::vector<double>{0.0, 0.25, 0.5, 0.75, 1.0}));
    EXPECT_EQ(LuxTtsSolver::timeSteps(1, 0.5), (std::vector<double>{0.0, 1.0}));
}

TEST(LuxTtsSolverTest, AnchorEulerUpdateBlendsTheTwoEstimatesUnlessLast) {
    const std::vector<double> x = {1.0, -2.0};
    const std::vector<double> v = {0.5, 4.0};
    // x1 = x + 0.75 v, x0 = x − 0.25 v, blended at 0.5.
    EXPECT_EQ(LuxTtsSolver::anchorEulerUpdate(x, v, 0.25, 0.5, false),
              (std::vector<double>{(1.375 + 0.875) / 2, (1.0 - 3.0) / 2}));
    // The last step returns the x1 estimate alone, so the next time must have no influence, not
    // even an absurd 123.
    for (double tNext : {0.5, 0.9, 123.0})
        EXPECT_EQ(LuxTtsSolver::anchorEulerUpdate(x, v, 0.25, tNext, true), (std::vector<double>{1.375, 1.0}));
}

TEST(LuxTtsSolverTest, FeaturesLengthAddsTheCeilingOfTheScaledEstimate) {
    // 281 * 60 / 30 is exactly 562, so a rounding error before the ceiling would show up as 563.
    // In the last case 33.3 rounds up to 34.
    EXPECT_EQ(LuxTtsSolver::featuresLength(281, 30, 60, 1.0), 281 + 562);
    EXPECT_EQ(LuxTtsSolver::featuresLength(100, 10, 10, 2.0), 150);
    EXPECT_EQ(LuxTtsSolver::featuresLength(100, 3, 1, 1.0), 134);
}

} // namespace
} // namespace korvane
