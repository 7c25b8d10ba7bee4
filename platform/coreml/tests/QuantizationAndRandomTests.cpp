// quantize and dequantize against values worked out by hand; the random
// operations by their statistics and by what their seed promises.

#include "OperationTestSupport.h"

#include <cmath>

namespace platform::coreml {
namespace {

using namespace testsupport;
using platform::testing::TemporaryDirectory;

TEST(QuantizationTest, QuantizeAndDequantize) {
    // The values 100 and -100 lie outside the range of both 8-bit types at the scales used below,
    // so they exercise saturation at either end.
    const at::Tensor x = floats({0.25, 0.75, -0.25, 100, -100, 1.25}, {2, 3});
    const std::string in = "tensor<fp32, [2, 3]> x";
    // Scales are hexadecimal floats, 0x1p-1 being 0.5. In the second case the last row is 100 /
    // 0.25 + 10 = 410, held at 255, then -100 + 20 = -80, held at 0, then 1.25 / 4 + 30 = 30.3125,
    // rounded to 30. In the third, axis 0 gives each row its own pair: (127 - 0) * 0.5 = 63.5 and
    // (3 - 1) * 4 = 8. In the round trip 100 becomes 255 and returns as (255 - 128) * 0.25 =
    // 31.75.
    const std::vector<ProgramCase> cases{
        {"quantize rounds halves to even, adds the zero point and saturates",
         in,
         line("tensor<int8, [2, 3]> q = quantize(input = x, output_dtype = string(\"int8\"), scale = fp32(0x1p-1), "
              "zero_point = int8(3))[name = string(\"q\")];") +
             line("tensor<int32, [2, 3]> y = cast(dtype = string(\"int32\"), x = q)[name = string(\"y\")];"),
         // x / 0.5 = 0.5, 1.5, -0.5, 200, -200, 2.5 -> 0, 2, 0, 200, -200, 2
         {{"x", x}},
         {{"y", ints({3, 5, 3, 127, -128, 5}, {2, 3})}}},
        {"quantize along an axis to uint8",
         in,
         line("tensor<fp32, [3]> s = const()[val = tensor<fp32, [3]>([0x1p-2, 0x1p+0, 0x1p+2])];") +
             line("tensor<uint8, [3]> z = const()[val = tensor<uint8, [3]>([10, 20, 30])];") +
             line("tensor<uint8, [2, 3]> q = quantize(axis = int32(-1), input = x, output_dtype = string(\"uint8\"), "
                  "scale = s, zero_point = z)[name = string(\"q\")];") +
             line("tensor<int32, [2, 3]> y = cast(dtype = string(\"int32\"), x = q)[name = string(\"y\")];"),
         // columns: x / 0.25 + 10, x / 1 + 20, x / 4 + 30
         {{"x", x}},
         {{"y", ints({11, 21, 30, 255, 0, 30}, {2, 3})}}},
        {"dequantize is scale times the distance from the zero point, in the scale's type",
         "tensor<fp32, [1]> unused",
         line("tensor<int8, [2, 3]> q = const()[val = tensor<int8, [2, 3]>([[-128, 0, 127], [1, 2, 3]])];") +
             line("tensor<fp16, [2]> s = const()[val = tensor<fp16, [2]>([0x1p-1, 0x1p+2])];") +
             line("tensor<int8, [2]> z = const()[val = tensor<int8, [2]>([0, 1])];") +
             line("tensor<fp16, [2, 3]> y = dequantize(axis = int32(0), input = q, scale = s, zero_point = z)[name = "
                  "string(\"y\")];"),
         {{"unused", at::zeros({1})}},
         {{"y", floats({-64, 0, 63.5, 0, 4, 8}, {2, 3})}}},
        {"a quantize and dequantize round trip from run-time values",
         in,
         line("tensor<uint8, [2, 3]> q = quantize(input = x, output_dtype = string(\"uint8\"), scale = fp32(0x1p-2), "
              "zero_point = uint8(128))[name = string(\"q\")];") +
             line(
                 "tensor<fp32, [2, 3]> y = dequantize(input = q, scale = fp32(0x1p-2), zero_point = uint8(128))[name = "
                 "string(\"y\")];"),
         {{"x", x}},
         {{"y", floats({0.25, 0.75, -0.25, 31.75, -32, 1.25}, {2, 3})}}},
    };
    expectCases(cases);
    // Under ios16 this spelling of quantize must be refused at load, with the operation named in
    // the message.
    expectLoadFailure(in,
                      line("tensor<int8, [2, 3]> y = quantize(input = x, output_dtype = string(\"int8\"), scale = "
                           "fp32(0x1p-1))[name = string(\"y\")];"),
                      "y", "Unsupported ML program operation: quantize", "ios16");
}

// One model, predicted as often as a test needs.
class RandomModel {
public:
    // The body has to define an output called y. The default input is there for bodies that read
    // none. Members are initialised in the order they are declared, so the folder exists before
    // the bundle is written, and the bundle before the model opens it; reordering the fields would
    // break this.
    explicit RandomModel(const std::string& body, const std::string& inputs = "tensor<int32, [1]> unused")
        : bundle_(testing::TestBundleWriter(singleFunctionProgram(inputs, body, "y", "ios17")).write(folder_.path())),
          model_(bundle_) {}

    // Runs the model that was loaded once, so two calls on one object show what changes between
    // predictions, not between loads. The default feed matches the constructor's default input; a
    // model with other inputs needs its own feeds.
    at::Tensor predict(const std::vector<NamedTensor>& feeds = {{"unused", ints({0}, {1})}}) const {
        MLDictionaryFeatureProvider::Dictionary features;
        for (const auto& feed : feeds) {
            std::vector<std::int64_t> shape(feed.value.sizes().begin(), feed.value.sizes().end());
            features.emplace(feed.name, MLFeatureValue(makeArray(shape, doubles(feed.value), arrayTypeOf(feed.value))));
        }
        const auto array = outputOf(*model_.prediction(MLDictionaryFeatureProvider(features)), "y");
        // The values arrive as a flat list, so the output's shape is put back. They are doubles
        // whatever type the model computes in, and a tensor compared with them has to be kDouble
        // too.
        return at::tensor(valuesOf(*array), at::TensorOptions().dtype(at::kDouble))
            .reshape(std::vector<std::int64_t>(array->shape().begin(), array->shape().end()));
    }

private:
    TemporaryDirectory folder_;
    std::filesystem::path bundle_;
    MLModel model_;
};

// Seeded, so that the statistics are the same on every run.
TEST(RandomOperationTest, DistributionsHaveTheirParameters) {
    // 20000 values per draw keep the statistical error small against the tolerances below. For the
    // normal case the standard error of the mean is 2 / sqrt(20000), about 0.014, against 0.1
    // allowed.
    const std::string shape = "tensor<int32, [2]> shape = const()[val = tensor<int32, [2]>([100, 200])];";
    {
        const RandomModel model(line(shape) +
                                line("tensor<fp32, [100, 200]> y = random_normal(mean = fp32(0x1p+0), "
                                     "seed = int32(1), shape = shape, stddev = fp32(0x1p+1))[name = string(\"y\")];"));
        const at::Tensor values = model.predict();
        EXPECT_NEAR(values.mean().item<double>(), 1.0, 0.1);
        EXPECT_NEAR(values.std().item<double>(), 2.0, 0.1);
    }
    {
        const RandomModel model(line(shape) +
                                line("tensor<fp32, [100, 200]> y = random_uniform(high = fp32(0x1p+2), "
                                     "low = fp32(0x1p+1), seed = int32(2), shape = shape)[name = string(\"y\")];"));
        const at::Tensor values = model.predict();
        EXPECT_GE(values.min().item<double>(), 2.0);
        // The upper bound is exclusive: 4 itself must not be drawn, while 2 may be.
        EXPECT_LT(values.max().item<double>(), 4.0);
        EXPECT_NEAR(values.mean().item<double>(), 3.0, 0.05);
    }
    {
        const RandomModel model(line(shape) +
                                line("tensor<fp32, [100, 200]> y = random_bernoulli(prob = "
                                     "fp32(0x1p-2), seed = int32(3), shape = shape)[name = string(\"y\")];"));
        const at::Tensor values = model.predict();
        // The mean alone would not prove this, since fractions averaging 0.25 would pass it as
        // well.
        EXPECT_TRUE(at::logical_or(at::eq(values, 0), at::eq(values, 1)).all().item<bool>());
        EXPECT_NEAR(values.mean().item<double>(), 0.25, 0.03);
    }
    {
        // Logits 0 and ln 3: the second class three times as likely.
        const RandomModel model(line("tensor<fp32, [2, 2]> logits = const()[val = tensor<fp32, [2, 2]>([[0x0p+0, " +
                                     numberText(std::log(3.0f)) + "], [0x0p+0, 0x0p+0]])];") +
                                line("tensor<fp32, [2, 4000]> y = random_categorical(seed = int32(4), size = "
                                     "int32(4000), x = logits)[name = "
                                     "string(\"y\")];"));
        const at::Tensor values = model.predict();
        // The results are class numbers 0 and 1, so a row's mean is the share of class 1: 3 / (1 +
        // 3) = 0.75 here, and 0.5 for the row with equal logits.
        EXPECT_NEAR(values[0].mean().item<double>(), 0.75, 0.04);
        EXPECT_NEAR(values[1].mean().item<double>(), 0.5, 0.04);
    }
    {
        // All the probability is on class 1, so the result is certain without a seed and the
        // tolerance can be 0. Read as logits, the same numbers would give weights of 1, e and 1,
        // and other classes would turn up.
        const RandomModel model(
            line("tensor<fp32, [3]> probs = const()[val = tensor<fp32, [3]>([0x0p+0, 0x1p+0, 0x0p+0])];") +
            line("tensor<fp32, [5]> y = random_categorical(mode = string(\"probs\"), size = int32(5), x = probs)[name "
                 "= string(\"y\")];"));
        expectClose(model.predict(), floats({1, 1, 1, 1, 1}, {5}).to(at::kDouble), 0);
    }
}

TEST(RandomOperationTest, ASeedRepeatsItsValuesAndNoSeedDrawsAfresh) {
    const std::string seeded = line("tensor<int32, [1]> shape = const()[val = tensor<int32, [1]>([64])];") +
                               line("tensor<fp32, [64]> y = random_uniform(seed = int32(7), shape = shape)[name = "
                                    "string(\"y\")];");
    const RandomModel first(seeded);
    const RandomModel second(seeded);
    // The seed has to start afresh on each prediction: a generator carried over from the first
    // call would give other values on the second.
    EXPECT_TRUE(at::equal(first.predict(), first.predict()));
    // Two separately loaded models must agree too, so the values may not depend on which instance
    // draws them.
    EXPECT_TRUE(at::equal(first.predict(), second.predict()));

    // Constant inputs do not make a random operation run once at load.
    const RandomModel unseeded(line("tensor<int32, [1]> shape = const()[val = tensor<int32, [1]>([64])];") +
                               line("tensor<fp32, [64]> y = random_normal(shape = shape)[name = string(\"y\")];"));
    // Two independent draws of 64 normal values are practically never equal, so equality would
    // mean that the first result had been kept.
    EXPECT_FALSE(at::equal(unseeded.predict(), unseeded.predict()));

    // The shape is an input here, so the output size is unknown at load, is declared as [?, ?] and
    // follows the values fed: 3 and 5 give a [3, 5] result.
    const RandomModel sized(line("tensor<fp32, [?, ?]> y = random_normal(shape = s)[name = string(\"y\")];"),
                            "tensor<int32, [2]> s");
    EXPECT_EQ(sized.predict({{"s", ints({3, 5}, {2})}}).sizes(), at::IntArrayRef({3, 5}));
}

} // namespace
} // namespace platform::coreml
