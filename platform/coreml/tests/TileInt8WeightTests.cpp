// A weight laid out for the processor's tile instructions gives the exact
// 32-bit sums of signed activations and weights: padded outputs and
// inputs add nothing, a range of steps sums only those inputs (one block of
// a blockwise weight), a range of panels writes only those outputs, and the
// extremes of both types do not saturate.

#include "platform/coreml/program/TileInt8Weight.h"

#include <gtest/gtest.h>

#include <ostream>
#include <random>
#include <string>
#include <vector>

namespace platform::coreml {
namespace {

using program::TileInt8Weight;

struct TileCase {
    std::string title;
    std::int64_t outputs;
    std::int64_t inputs;
    std::int64_t rows; // a multiple of 32, as callers pad them
    // Steps and panels multiplied; -1: all of them.
    std::int64_t firstStep = 0;
    std::int64_t endStep = -1;
    std::int64_t firstPanel = 0;
    std::int64_t endPanel = -1;
    bool extremes = false; // every activation -128, every weight -128 or 127
};

void PrintTo(const TileCase& c, std::ostream* out) {
    *out << c.title;
}

class TileInt8WeightTest : public ::testing::TestWithParam<TileCase> {};

TEST_P(TileInt8WeightTest, SumsAreExact) {
    if (!TileInt8Weight::available()) GTEST_SKIP() << "no tile instructions on this processor";
    const TileCase& c = GetParam();
    std::mt19937 random(7);
    std::vector<std::int8_t> weights(static_cast<std::size_t>(c.outputs * c.inputs));
    for (std::size_t i = 0; i < weights.size(); ++i)
        weights[i] = c.extremes ? static_cast<std::int8_t>(i % 3 == 0 ? 127 : -128)
                                : static_cast<std::int8_t>(static_cast<int>(random() % 256) - 128);
    TileInt8Weight tiles(c.outputs, c.inputs);
    // In two parts where there are two panels, as a large weight is.
    const std::int64_t middle = c.outputs > TileInt8Weight::panelWidth ? TileInt8Weight::panelWidth : c.outputs;
    tiles.pack(weights.data(), 0, middle);
    tiles.pack(weights.data(), middle, c.outputs);
    const std::int64_t stride = tiles.paddedInputs();
    ASSERT_EQ(stride % TileInt8Weight::depthStep, 0);
    ASSERT_EQ(tiles.paddedOutputs() % TileInt8Weight::panelWidth, 0);
    // The padding of the activations holds values too: the weight's zeros
    // must cancel them.
    std::vector<std::int8_t> activations(static_cast<std::size_t>(c.rows * stride));
    for (auto& a : activations)
        a = c.extremes ? std::int8_t{-128} : static_cast<std::int8_t>(static_cast<int>(random() % 256) - 128);
    const std::int64_t endStep = c.endStep < 0 ? stride / TileInt8Weight::depthStep : c.endStep;
    const std::int64_t endPanel = c.endPanel < 0 ? tiles.panels() : c.endPanel;
    constexpr std::int32_t untouched = 0x5a5a5a5a;
    std::vector<std::int32_t> sums(static_cast<std::size_t>(c.rows * tiles.paddedOutputs()), untouched);
    tiles.multiply(activations.data(), c.rows, c.firstStep, endStep, c.firstPanel, endPanel, sums.data());

    const std::int64_t firstInput = c.firstStep * TileInt8Weight::depthStep;
    const std::int64_t endInput = std::min(c.inputs, endStep * TileInt8Weight::depthStep);
    std::int64_t wrong = 0;
    for (std::int64_t r = 0; r < c.rows; ++r) {
        for (std::int64_t o = 0; o < tiles.paddedOutputs(); ++o) {
            const std::int32_t got = sums[static_cast<std::size_t>(r * tiles.paddedOutputs() + o)];
            const std::int64_t panel = o / TileInt8Weight::panelWidth;
            if (panel < c.firstPanel || panel >= endPanel) {
                wrong += got != untouched;
                continue;
            }
            std::int64_t expected = 0;
            if (o < c.outputs)
                for (std::int64_t k = firstInput; k < endInput; ++k)
                    expected += static_cast<std::int64_t>(activations[static_cast<std::size_t>(r * stride + k)]) *
                                weights[static_cast<std::size_t>(o * c.inputs + k)];
            if (got != expected && wrong++ < 5)
                ADD_FAILURE() << "row " << r << " output " << o << ": " << got << " instead of " << expected;
        }
    }
    EXPECT_EQ(wrong, 0);
}

INSTANTIATE_TEST_SUITE_P(Shapes, TileInt8WeightTest,
                         ::testing::Values(TileCase{"OnePanelOneStep", 32, 64, 32},
                                           // Neither dimension whole: both are padded.
                                           TileCase{"PaddedBothWays", 37, 77, 64},
                                           // One block of a blockwise weight, on some panels only.
                                           TileCase{"StepAndPanelRanges", 100, 256, 32, 1, 3, 1, 3},
                                           // A conformer's feed-forward shape, at its largest sums.
                                           TileCase{"ExtremesDoNotSaturate", 64, 4096, 32, 0, -1, 0, -1, true}),
                         [](const auto& info) { return info.param.title; });

TEST(TileInt8Weight, RowsMustComeInWholeGroups) {
    if (!TileInt8Weight::available()) GTEST_SKIP() << "no tile instructions on this processor";
    const std::vector<std::int8_t> weights(32 * 64, 1);
    TileInt8Weight tiles(32, 64);
    tiles.pack(weights.data(), 0, 32);
    std::vector<std::int8_t> activations(48 * 64, 1);
    std::vector<std::int32_t> sums(48 * 32);
    EXPECT_ANY_THROW(tiles.multiply(activations.data(), 48, 0, 1, 0, 1, sums.data()));
}

} // namespace
} // namespace platform::coreml
