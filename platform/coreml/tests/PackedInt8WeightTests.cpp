// An int8 weight laid out at load for the processor's tile instructions or
// for its int8 dot products (512-bit VNNI, 256-bit VNNI, avx2's pairs of
// byte products) gives the exact 32-bit sums of the activations and the
// weight: padded outputs and inputs add nothing, rows
// outside whole groups are summed like the rest, a range of steps sums
// only those inputs (one block of a blockwise weight), a range of panels
// writes only those outputs, and the extremes of both types do not
// saturate (avx2's pairs of byte products included). Its sums can also
// leave the kernel scaled back to values, which are then those the scalar
// scale-back gives, to the bit. Each form is tested at every tier from its
// own.

#include "CpuTierTestSupport.h"

#include "platform/coreml/program/TileInt8Weight.h"
#include "platform/coreml/program/VectorInt8Weight.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <ostream>
#include <random>
#include <string>
#include <tuple>
#include <type_traits>
#include <vector>

namespace platform::coreml {
namespace {

using program::TileInt8Weight;
using program::VectorInt8Weight;

struct PackedCase {
    std::string title;
    std::int64_t outputs;
    std::int64_t inputs;
    std::int64_t rows; // tile products take them padded to a multiple of 32, as callers do
    // Steps and panels multiplied; -1: all of them.
    std::int64_t firstStep = 0;
    std::int64_t endStep = -1;
    std::int64_t firstPanel = 0;
    std::int64_t endPanel = -1;
    bool extremes = false; // every activation at its type's far end, every weight -128 or 127
};

void PrintTo(const PackedCase& c, std::ostream* out) {
    *out << c.title;
}

// The tiles multiply signed activations by signed weights, in groups of 32
// rows; the vector kernels, in any number of rows, unsigned ones (the dot
// products) or, at avx2, signed ones within +-127, as quantised
// activations are.
#if defined(__x86_64__)
struct Tiles {
    using Weight = TileInt8Weight;
    // What the weight's products take the bytes as.
    using Activation = std::int8_t;
    static constexpr std::int64_t rowStep = TileInt8Weight::rowStep;
    static constexpr CpuTier tier = CpuTier::amx;
    static bool signedActivations() { return true; }
    static int lowestActivation() { return -128; }
};
#endif
struct Vectors {
    using Weight = VectorInt8Weight;
    using Activation = std::uint8_t;
    static constexpr std::int64_t rowStep = 1;
    static constexpr CpuTier tier = testsupport::vectorInt8Tier;
    static bool signedActivations() { return !VectorInt8Weight::takesUnsignedActivations(); }
    static int lowestActivation() { return signedActivations() ? -127 : 0; }
};

// A random activation of the kind's range, as its byte.
template <typename Kind>
std::uint8_t randomActivation(std::mt19937& random) {
    const int lowest = Kind::lowestActivation();
    const int highest = Kind::signedActivations() ? 127 : 255;
    return static_cast<std::uint8_t>(lowest + static_cast<int>(random() % static_cast<unsigned>(highest - lowest + 1)));
}

template <typename Kind>
std::int64_t activationValue(std::uint8_t byte) {
    return Kind::signedActivations() ? static_cast<std::int8_t>(byte) : byte;
}

template <typename Kind>
void expectExactSums(const PackedCase& c) {
    using Weight = typename Kind::Weight;
    ASSERT_TRUE(Weight::available());
    std::mt19937 random(7);
    std::vector<std::int8_t> weights(static_cast<std::size_t>(c.outputs * c.inputs));
    for (std::size_t i = 0; i < weights.size(); ++i)
        weights[i] = c.extremes ? static_cast<std::int8_t>(i % 3 == 0 ? 127 : -128)
                                : static_cast<std::int8_t>(static_cast<int>(random() % 256) - 128);
    Weight packed(c.outputs, c.inputs);
    // In two parts where there are two panels, as a large weight is.
    const std::int64_t middle = c.outputs > Weight::panelWidth ? Weight::panelWidth : c.outputs;
    packed.pack(weights.data(), 0, middle);
    if (middle < c.outputs) packed.pack(weights.data(), middle, c.outputs);
    const std::int64_t stride = packed.paddedInputs();
    ASSERT_EQ(stride % Weight::depthStep, 0);
    ASSERT_EQ(packed.paddedOutputs() % Weight::panelWidth, 0);
    const std::int64_t rows = (c.rows + Kind::rowStep - 1) / Kind::rowStep * Kind::rowStep;
    // The padding of the activations holds values too: the weight's zeros
    // must cancel them.
    const auto far = static_cast<std::uint8_t>(Kind::signedActivations() ? Kind::lowestActivation() : 255);
    std::vector<std::uint8_t> activations(static_cast<std::size_t>(rows * stride));
    for (auto& a : activations) a = c.extremes ? far : randomActivation<Kind>(random);
    const std::int64_t endStep = c.endStep < 0 ? stride / Weight::depthStep : c.endStep;
    const std::int64_t endPanel = c.endPanel < 0 ? packed.panels() : c.endPanel;
    constexpr std::int32_t untouched = 0x5a5a5a5a;
    std::vector<std::int32_t> sums(static_cast<std::size_t>(rows * packed.paddedOutputs()), untouched);
    packed.multiply(reinterpret_cast<const typename Kind::Activation*>(activations.data()), rows, c.firstStep, endStep,
                    c.firstPanel, endPanel, sums.data());

    const std::int64_t firstInput = c.firstStep * Weight::depthStep;
    const std::int64_t endInput = std::min(c.inputs, endStep * Weight::depthStep);
    std::int64_t wrong = 0;
    for (std::int64_t r = 0; r < rows; ++r) {
        for (std::int64_t o = 0; o < packed.paddedOutputs(); ++o) {
            const std::int32_t got = sums[static_cast<std::size_t>(r * packed.paddedOutputs() + o)];
            const std::int64_t panel = o / Weight::panelWidth;
            if (panel < c.firstPanel || panel >= endPanel) {
                wrong += got != untouched;
                continue;
            }
            std::int64_t expected = 0;
            if (o < c.outputs)
                for (std::int64_t k = firstInput; k < endInput; ++k)
                    expected += activationValue<Kind>(activations[static_cast<std::size_t>(r * stride + k)]) *
                                weights[static_cast<std::size_t>(o * c.inputs + k)];
            if (got != expected && wrong++ < 5)
                ADD_FAILURE() << "row " << r << " output " << o << ": " << got << " instead of " << expected;
        }
    }
    EXPECT_EQ(wrong, 0);
}

const std::vector<PackedCase> cases = {
    {"OnePanelOneStep", 64, 64, 32},
    // Neither dimension whole: both are padded.
    {"PaddedBothWays", 37, 77, 64},
    // Rows in no whole group of either kind (the vector kernel takes six at a time).
    {"RowsOutsideWholeGroups", 70, 128, 13},
    // One block of a blockwise weight, on some panels only.
    {"StepAndPanelRanges", 200, 256, 32, 1, 3, 1, 3},
    // A conformer's feed-forward shape, at its largest sums.
    {"ExtremesDoNotSaturate", 64, 4096, 32, 0, -1, 0, -1, true},
};

#if defined(__x86_64__)
class TileInt8WeightTest : public testsupport::AtCpuTier<PackedCase> {};
TEST_P(TileInt8WeightTest, SumsAreExact) {
    expectExactSums<Tiles>(testCase());
}
INSTANTIATE_TEST_SUITE_P(Shapes, TileInt8WeightTest, testsupport::atEachCpuTier(cases, Tiles::tier),
                         testsupport::tierAndCaseName<PackedCase>);
GTEST_ALLOW_UNINSTANTIATED_PARAMETERIZED_TEST(TileInt8WeightTest);
#endif

class VectorInt8WeightTest : public testsupport::AtCpuTier<PackedCase> {};
TEST_P(VectorInt8WeightTest, SumsAreExact) {
    expectExactSums<Vectors>(testCase());
}
INSTANTIATE_TEST_SUITE_P(Shapes, VectorInt8WeightTest, testsupport::atEachCpuTier(cases, Vectors::tier),
                         testsupport::tierAndCaseName<PackedCase>);
GTEST_ALLOW_UNINSTANTIATED_PARAMETERIZED_TEST(VectorInt8WeightTest);

// The values a product scales back as its sums leave the registers are the
// scalar formula's over the exact sums, to the bit; outputs outside the
// panels asked for, and everything past the last output, stay untouched.
struct ScaledCase {
    std::string title;
    std::int64_t outputs;
    std::int64_t inputs;
    std::int64_t rows;
    std::int64_t firstPanel;
    std::int64_t endPanel; // -1: all of them
    bool bias;
};

void PrintTo(const ScaledCase& c, std::ostream* out) {
    *out << c.title;
}

class VectorInt8WeightScaledTest : public testsupport::AtCpuTier<ScaledCase> {};
TEST_P(VectorInt8WeightScaledTest, ValuesAreTheSumsScaledBack) {
    ASSERT_TRUE(VectorInt8Weight::available());
    const ScaledCase& c = testCase();
    std::mt19937 random(11);
    std::uniform_real_distribution<float> uniform(0.001f, 0.02f);
    std::vector<std::int8_t> weights(static_cast<std::size_t>(c.outputs * c.inputs));
    for (auto& w : weights) w = static_cast<std::int8_t>(static_cast<int>(random() % 256) - 128);
    VectorInt8Weight packed(c.outputs, c.inputs);
    packed.pack(weights.data(), 0, c.outputs);
    const std::int64_t stride = packed.paddedInputs();
    std::vector<std::uint8_t> activations(static_cast<std::size_t>(c.rows * stride));
    for (auto& a : activations) a = randomActivation<Vectors>(random);
    std::vector<float> rowScales(static_cast<std::size_t>(c.rows)), scales(static_cast<std::size_t>(c.outputs)),
        shifted(static_cast<std::size_t>(c.outputs)), bias(static_cast<std::size_t>(c.outputs));
    for (auto& v : rowScales) v = uniform(random);
    for (auto& v : scales) v = uniform(random);
    for (auto& v : shifted) v = std::round(uniform(random) * 1e6f);
    for (auto& v : bias) v = uniform(random) - 0.01f;
    const std::int64_t endPanel = c.endPanel < 0 ? packed.panels() : c.endPanel;
    constexpr float untouched = -12345.0f;
    // One guard value past the last output of the last row.
    std::vector<float> values(static_cast<std::size_t>(c.rows * c.outputs + 1), untouched);
    packed.multiplyScaled(
        activations.data(), c.rows, c.firstPanel, endPanel,
        {rowScales.data(), scales.data(), shifted.data(), c.bias ? bias.data() : nullptr, values.data()});

    std::int64_t wrong = 0;
    for (std::int64_t r = 0; r < c.rows; ++r) {
        for (std::int64_t o = 0; o < c.outputs; ++o) {
            const float got = values[static_cast<std::size_t>(r * c.outputs + o)];
            const std::int64_t panel = o / VectorInt8Weight::panelWidth;
            float expected = untouched;
            if (panel >= c.firstPanel && panel < endPanel) {
                std::int32_t sum = 0;
                for (std::int64_t k = 0; k < c.inputs; ++k)
                    sum += static_cast<std::int32_t>(
                               activationValue<Vectors>(activations[static_cast<std::size_t>(r * stride + k)])) *
                           weights[static_cast<std::size_t>(o * c.inputs + k)];
                const std::size_t i = static_cast<std::size_t>(o);
                // Signed activations carry no shift to take away.
                const float shift = Vectors::signedActivations() ? 0.0f : shifted[i];
                expected = (static_cast<float>(sum) - shift) * (rowScales[static_cast<std::size_t>(r)] * scales[i]);
                if (c.bias) expected = expected + bias[i];
            }
            if (got != expected && wrong++ < 5)
                ADD_FAILURE() << "row " << r << " output " << o << ": " << got << " instead of " << expected;
        }
    }
    EXPECT_EQ(wrong, 0);
    EXPECT_EQ(values.back(), untouched) << "written past the last output";
}

INSTANTIATE_TEST_SUITE_P(Shapes, VectorInt8WeightScaledTest,
                         testsupport::atEachCpuTier(
                             std::vector<ScaledCase>{// A part panel and rows outside whole groups of six.
                                                     {"PaddedWithBias", 37, 77, 13, 0, -1, true},
                                                     {"SomePanelsWithoutBias", 200, 256, 7, 1, 3, false},
                                                     // The last panel is the part one: only its outputs are written.
                                                     {"LastPartPanelOnly", 200, 64, 6, 3, 4, true}},
                             Vectors::tier),
                         testsupport::tierAndCaseName<ScaledCase>);
GTEST_ALLOW_UNINSTANTIATED_PARAMETERIZED_TEST(VectorInt8WeightScaledTest);

#if defined(__x86_64__)
class TileInt8WeightRowsTest : public testsupport::AtCpuTier<> {};
TEST_P(TileInt8WeightRowsTest, RowsMustComeInWholeGroups) {
    const std::vector<std::int8_t> weights(32 * 64, 1);
    TileInt8Weight tiles(32, 64);
    tiles.pack(weights.data(), 0, 32);
    std::vector<std::int8_t> activations(48 * 64, 1);
    std::vector<std::int32_t> sums(48 * 32);
    EXPECT_ANY_THROW(tiles.multiply(activations.data(), 48, 0, 1, 0, 1, sums.data()));
}
INSTANTIATE_TEST_SUITE_P(Tiers, TileInt8WeightRowsTest, testsupport::atEachCpuTier(Tiles::tier),
                         testsupport::tierAndCaseName<testsupport::NoCase>);
GTEST_ALLOW_UNINSTANTIATED_PARAMETERIZED_TEST(TileInt8WeightRowsTest);
#endif

} // namespace
} // namespace platform::coreml
