// A convolution whose large result feeds only elementwise steps and a
// second convolution runs as one step, band of rows by band of rows, so
// that the large value never exists whole. Its result must be the one the
// steps give run one after another, at any geometry of the two windows:
// strides, dilations, paddings that differ before and after, no elementwise
// step or several, int8 pointwise products on either side, and heights that
// leave a short last band; at every tier, where the portable tier, without
// int8 products, expands the int8 weights.

#include "CpuTierTestSupport.h"
#include "OperationTestSupport.h"

#include "platform/coreml/IntraOpThreads.h"
#include "platform/coreml/program/MilParser.h"
#include "platform/coreml/program/ProgramLoader.h"
#include "platform/coreml/program/RowBandChain.h"

#include <gtest/gtest.h>

#include <cmath>

namespace platform::coreml {
namespace {

using namespace testsupport;
using platform::coreml::testing::TestBundleWriter;
using platform::coreml::testing::WeightDataType;
using platform::testing::TemporaryDirectory;

// One convolution's window over the rows; over the columns it keeps the
// width (stride 1, kernel centred).
struct Window {
    std::int64_t outputs = 1;
    std::int64_t kernel = 1;
    std::int64_t stride = 1;
    std::int64_t dilation = 1;
    std::int64_t before = 0;
    std::int64_t after = 0;
    std::int64_t groups = 1;
    bool int8 = false; // a pointwise weight kept int8
    bool valid = false;
};

// Elementwise steps, then a convolution of their result.
struct Stage {
    std::vector<std::string> elementwise;
    Window window;
};

struct BandCase {
    std::string title;
    std::vector<std::int64_t> xShape;
    std::optional<Window> first; // a small convolution before the chain
    Window producer;
    std::vector<std::string> elementwise;
    Window consumer;
    std::vector<Stage> more; // the chain going on after the consumer
};

void PrintTo(const BandCase& c, std::ostream* os) {
    *os << c.title;
}

// The inputs, weights and biases of the single-precision steps lie on a grid
// of sixteenths, so that every sum of their products before an int8 product
// is exact, in any order. libtorch's convolutions (im2col and OpenBLAS)
// round a band a unit in the last place apart from the whole value where
// OpenBLAS shares the two among its threads differently, and the int8
// rounding of the activations can turn such a unit into a whole step (a
// thousandth of the result), a difference the bands do not cause.
constexpr double grid = 16.0;

std::vector<double> onGrid(std::vector<double> values) {
    for (double& value : values) value = std::round(value * grid) / grid;
    return values;
}

class Program {
public:
    // Appends `name = conv(x = input)` with weights of its own; returns its
    // shape.
    std::vector<std::int64_t> conv(const std::string& name, const std::string& input,
                                   const std::vector<std::int64_t>& inputShape, const Window& w) {
        const std::int64_t span = (w.kernel - 1) * w.dilation + 1;
        const std::int64_t rows = (inputShape[2] + w.before + w.after - span) / w.stride + 1;
        const std::int64_t columnPad = w.kernel / 2;
        const std::int64_t columns =
            w.valid ? inputShape[3] - w.kernel + 1 : inputShape[3] + 2 * columnPad - w.kernel + 1;
        const std::vector<std::int64_t> weightShape{w.outputs, inputShape[1] / w.groups, w.kernel, w.kernel};
        const std::int64_t count = weightShape[0] * weightShape[1] * weightShape[2] * weightShape[3];
        const std::string weight = name + "_w";
        if (w.int8) {
            weights_.addWeight(weight + "_q", WeightDataType::int8, weightShape,
                               integers(static_cast<std::size_t>(count), -127, 127, 7));
            weights_.addWeight(weight + "_s", WeightDataType::fp32, {w.outputs},
                               uniformValues(static_cast<std::size_t>(w.outputs), 0.002, 0.02, 8));
            weights_.addWeight(weight + "_z", WeightDataType::int8, {w.outputs},
                               std::vector<double>(static_cast<std::size_t>(w.outputs), 0.0));
            body_ += line("tensor<fp32, " + shapeText(weightShape) + "> " + weight +
                          " = constexpr_affine_dequantize()[axis = int32(0), name = string(\"" + weight +
                          "\"), quantized_data = {{" + weight + "_q}}, scale = {{" + weight + "_s}}, zero_point = {{" +
                          weight + "_z}}];");
        } else {
            weights_.addWeight(weight, WeightDataType::fp32, weightShape,
                               onGrid(uniformValues(static_cast<std::size_t>(count), -0.5, 0.5, seed_++)));
            body_ += line("tensor<fp32, " + shapeText(weightShape) + "> " + weight + " = const()[name = string(\"" +
                          weight + "\"), val = {{" + weight + "}}];");
        }
        weights_.addWeight(name + "_b", WeightDataType::fp32, {w.outputs},
                           onGrid(uniformValues(static_cast<std::size_t>(w.outputs), -0.5, 0.5, seed_++)));
        body_ += line("tensor<fp32, [" + std::to_string(w.outputs) + "]> " + name + "_b = const()[name = string(\"" +
                      name + "_b\"), val = {{" + name + "_b}}];");
        const std::vector<std::int64_t> shape{inputShape[0], w.outputs, rows, columns};
        const std::string padding =
            w.valid ? "pad_type = string(\"valid\")"
                    : "pad = " + intList({w.before, w.after, columnPad, columnPad}) + ", pad_type = string(\"custom\")";
        body_ += line("tensor<fp32, " + shapeText(shape) + "> " + name + " = conv(bias = " + name +
                      "_b, dilations = " + intList({w.dilation, 1}) + ", groups = int32(" + std::to_string(w.groups) +
                      "), " + padding + ", strides = " + intList({w.stride, 1}) + ", weight = " + weight +
                      ", x = " + input + ")[name = string(\"" + name + "\")];");
        return shape;
    }

    void elementwise(const std::string& name, const std::string& operation, const std::string& input,
                     const std::vector<std::int64_t>& shape) {
        body_ += line("tensor<fp32, " + shapeText(shape) + "> " + name + " = " + operation + "(x = " + input +
                      ")[name = string(\"" + name + "\")];");
    }

    std::shared_ptr<const program::CompiledFunction> compile(const std::vector<std::int64_t>& xShape,
                                                             const std::string& outputs,
                                                             const std::filesystem::path& folder) const {
        TestBundleWriter writer = weights_;
        writer.setProgramText(
            singleFunctionProgram("tensor<fp32, " + shapeText(xShape) + "> x", body_, outputs, "ios18"));
        const auto bundle = writer.write(folder);
        // Without int8 products (portable), the int8 weights as the
        // single-precision constants the loader expands them to: expanded
        // at each use instead, they would end the chain.
        return program::compileFunction(program::parseMilProgram(writer.programText()), "main", bundle,
                                        cpuTier() >= testsupport::int8ProductTier
                                            ? CompressedWeightHandling::int8Products
                                            : CompressedWeightHandling::expandAtLoad);
    }

private:
    std::string body_;
    // The weights as they are added; the program text comes last.
    TestBundleWriter weights_{""};
    std::uint32_t seed_ = 1;
};

class RowBandChainTest : public testsupport::AtCpuTier<BandCase> {};

// The kernels' own thread count again, however the test ends.
struct DefaultThreadsAtEnd {
    DefaultThreadsAtEnd() = default;
    DefaultThreadsAtEnd(const DefaultThreadsAtEnd&) = delete;
    DefaultThreadsAtEnd& operator=(const DefaultThreadsAtEnd&) = delete;
    ~DefaultThreadsAtEnd() { setIntraOpThreadCount(0); }
};

TEST_P(RowBandChainTest, GivesWhatTheStepsGiveOneAfterAnother) {
    const BandCase& c = testCase();
    Program program;
    std::string input = "x";
    std::vector<std::int64_t> shape = c.xShape;
    if (c.first) {
        shape = program.conv("c", input, shape, *c.first);
        input = "c";
    }
    const std::vector<std::int64_t> valueShape = program.conv("p", input, shape, c.producer);
    std::int64_t valueBytes = 4;
    for (const std::int64_t d : valueShape) valueBytes *= d;
    ASSERT_GE(valueBytes, 2 * program::RowBandChain::smallestValueBytes) << "too small to run in several bands";
    std::vector<Stage> stages{{c.elementwise, c.consumer}};
    stages.insert(stages.end(), c.more.begin(), c.more.end());
    // Every value inside the chain, and how many steps it takes.
    std::vector<std::string> between{"p"};
    std::size_t chainSteps = 1;
    std::string value = "p";
    shape = valueShape;
    for (std::size_t s = 0; s < stages.size(); ++s) {
        for (std::size_t i = 0; i < stages[s].elementwise.size(); ++i) {
            const std::string name = "e" + std::to_string(s) + "_" + std::to_string(i);
            program.elementwise(name, stages[s].elementwise[i], value, shape);
            between.push_back(name);
            value = name;
        }
        value = s + 1 == stages.size() ? "y" : "w" + std::to_string(s);
        shape = program.conv(value, between.back(), shape, stages[s].window);
        if (s + 1 < stages.size()) between.push_back(value);
        chainSteps += stages[s].elementwise.size() + 1;
    }

    // The same program, with every value inside the chain also returned,
    // runs step by step: a value something else still reads is never
    // computed in bands.
    TemporaryDirectory folder;
    const auto banded = program.compile(c.xShape, "y", folder.path() / "banded");
    std::string outputs = "y";
    for (const std::string& name : between) outputs += ", " + name;
    const auto stepwise = program.compile(c.xShape, outputs, folder.path() / "stepwise");
    EXPECT_EQ(banded->steps.size() + chainSteps - 1, stepwise->steps.size()) << "the chain should run as one step";

    const at::Tensor x = randomFloats(c.xShape, 11).mul(grid).round().div(grid);
    const at::Tensor expected = stepwise->run({x})[0];
    const double scale = expected.abs().max().item<double>();
    // On one thread, three (rows shared unevenly) and eight: the kernels
    // share a band's rows among the threads, and the thread count decides
    // where a short band's last rows fall. Each run after the first would also show a band that
    // wrote over something it should not.
    const DefaultThreadsAtEnd defaultThreads;
    for (const int threads : {1, 3, 8}) {
        setIntraOpThreadCount(threads);
        const at::Tensor actual = banded->run({x.clone()})[0];
        ASSERT_EQ(actual.sizes(), expected.sizes());
        EXPECT_LE((actual - expected).abs().max().item<double>(), 1e-6 * scale) << threads << " threads";
    }
}

INSTANTIATE_TEST_SUITE_P(Chains, RowBandChainTest,
                         testsupport::atEachCpuTier(std::vector<BandCase>{
                             // A speech encoder's subsampling: a 3 x 3 convolution with stride 2
                             // over a one-channel spectrogram, relu, a depthwise one with stride 2.
                             BandCase{"Subsampling",
                                      {1, 1, 4099, 64},
                                      std::nullopt,
                                      Window{32, 3, 2, 1, 1, 1},
                                      {"relu"},
                                      Window{32, 3, 2, 1, 1, 1, 32}},
                             BandCase{"DilatedRowsUnevenPaddingTwoActivations",
                                      {1, 2, 2051, 64},
                                      std::nullopt,
                                      Window{32, 3, 1, 2, 3, 1},
                                      {"relu", "sigmoid"},
                                      Window{8, 4, 3, 2, 0, 2}},
                             BandCase{"ValidPaddingNoActivation",
                                      {1, 1, 4096, 66},
                                      std::nullopt,
                                      Window{32, 2, 2, 1, 0, 0, 1, false, true},
                                      {},
                                      Window{4, 3, 1, 1, 0, 0, 1, false, true}},
                             // The second half of the subsampling: an int8 pointwise product over
                             // what a small convolution left channels last.
                             BandCase{"Int8PointwiseProducer",
                                      {1, 1, 2048, 32},
                                      Window{8, 3, 1, 1, 1, 1},
                                      Window{64, 1, 1, 1, 0, 0, 1, true},
                                      {"relu"},
                                      Window{64, 3, 2, 1, 1, 1, 64}},
                             BandCase{"Int8PointwiseConsumer",
                                      {1, 1, 4097, 32},
                                      std::nullopt,
                                      Window{64, 3, 2, 1, 1, 1},
                                      {"silu"},
                                      Window{16, 1, 1, 1, 0, 0, 1, true}},
                             // Both stages of the subsampling as one chain: the second stage's
                             // int8 pointwise product, relu and depthwise convolution go on
                             // from the first stage's result.
                             BandCase{"WholeSubsampling",
                                      {1, 1, 4099, 64},
                                      std::nullopt,
                                      Window{32, 3, 2, 1, 1, 1},
                                      {"relu"},
                                      Window{32, 3, 2, 1, 1, 1, 32},
                                      {Stage{{}, Window{32, 1, 1, 1, 0, 0, 1, true}},
                                       Stage{{"relu"}, Window{32, 3, 2, 1, 1, 1, 32}}}},
                             // Three windows of different strides, dilations and paddings, the
                             // last without padding.
                             BandCase{"ThreeWindows",
                                      {1, 2, 2051, 64},
                                      std::nullopt,
                                      Window{32, 3, 1, 2, 3, 1},
                                      {"relu", "sigmoid"},
                                      Window{16, 4, 3, 2, 0, 2},
                                      {Stage{{"silu"}, Window{8, 2, 2, 1, 0, 0, 1, false, true}}}}}),
                         testsupport::tierAndCaseName<BandCase>);

} // namespace
} // namespace platform::coreml
