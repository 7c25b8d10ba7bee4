// Products whose weight stays int8 (int8 × int8 with 32-bit sums, the
// activations quantised per row) give the products of the exactly expanded
// weight within the rounding of the activations, for the forms the encoders
// use: per-channel affine and blockwise shift-scale weights, int8 and uint8
// data, linear, pointwise conv with padding and matmul with the weight
// transposed, at odd sizes; at every tier, where the portable tier, without
// an exact int8 product, expands the weight. A NaN or an infinity among the
// activations reaches the outputs that single precision gives it to, as the
// same kind. The int8 form also keeps the weight's memory
// near the size of its file.

#include "CpuTierTestSupport.h"
#include "ModelTestSupport.h"

#include "platform/coreml/program/Int8Weight.h"
#include "platform/coreml/program/TileInt8Weight.h"
#include "platform/coreml/program/VectorInt8Weight.h"
#include "platform/coreml/testing/TestBundleWriter.h"
#include "platform/testing/TemporaryDirectory.h"

#include <ATen/Parallel.h>
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <limits>
#include <random>
#include <thread>

namespace platform::coreml {
namespace {

using namespace testsupport;
using platform::coreml::testing::TestBundleWriter;
using platform::coreml::testing::WeightDataType;
using platform::testing::TemporaryDirectory;

std::string dims(const std::vector<std::int64_t>& shape) {
    std::string text = "[";
    for (std::size_t i = 0; i < shape.size(); ++i) text += (i > 0 ? ", " : "") + std::to_string(shape[i]);
    return text + "]";
}

std::size_t countOf(const std::vector<std::int64_t>& shape) {
    std::size_t count = 1;
    for (const auto d : shape) count *= static_cast<std::size_t>(d);
    return count;
}

// blockwiseSymmetric: int8 data and scales without offsets; affineZeroPoints:
// per-channel affine with every zero point 0.
enum class Form { affinePerChannel, affineZeroPoints, blockwiseInt8, blockwiseUint8, blockwiseSymmetric };

struct ProductCase {
    std::string title;
    Form form;
    std::int64_t outputs;
    std::int64_t inputs;
    std::int64_t blocks; // blockwise forms
    std::vector<std::int64_t> xShape;
    // The product line reading `w` and `x`, giving `y` of `yShape`.
    std::string product;
    std::vector<std::int64_t> yShape;
    // Lines before the product (reading `x` and a weight `k` of `kShape`).
    std::string prelude = {};
    std::vector<std::int64_t> kShape = {};
};

struct Blob {
    std::string name;
    WeightDataType dataType;
    std::vector<std::int64_t> shape;
    std::vector<double> values;
};

struct Blobs {
    std::vector<Blob> list;
    void addWeight(std::string name, WeightDataType dataType, std::vector<std::int64_t> shape,
                   std::vector<double> values) {
        list.push_back({std::move(name), dataType, std::move(shape), std::move(values)});
    }
    std::filesystem::path write(const std::string& program, const std::filesystem::path& folder) const {
        TestBundleWriter writer(program);
        for (const Blob& blob : list) writer.addWeight(blob.name, blob.dataType, blob.shape, blob.values);
        return writer.write(folder);
    }
};

void PrintTo(const ProductCase& c, std::ostream* os) {
    *os << c.title;
}

// Lines defining `w` [outputs, inputs(, 1)] in the case's form, and its blobs.
std::string weightLines(const ProductCase& c, const std::vector<std::int64_t>& weightShape, Blobs& writer) {
    const std::size_t count = countOf(weightShape);
    const std::string type = "tensor<fp32, " + dims(weightShape) + ">";
    std::vector<std::int64_t> parameterShape(weightShape.size(), 1);
    parameterShape[0] = c.outputs;
    switch (c.form) {
    case Form::affinePerChannel:
    case Form::affineZeroPoints:
        writer.addWeight("q", WeightDataType::int8, weightShape, integers(count, -127, 127, 1));
        writer.addWeight("s", WeightDataType::fp32, {c.outputs},
                         uniformValues(static_cast<std::size_t>(c.outputs), 0.002, 0.02, 2));
        writer.addWeight("z", WeightDataType::int8, {c.outputs},
                         c.form == Form::affineZeroPoints ? std::vector<double>(static_cast<std::size_t>(c.outputs), 0)
                                                          : integers(static_cast<std::size_t>(c.outputs), -9, 9, 3));
        return "            " + type +
               " w = constexpr_affine_dequantize()[axis = int32(0), name = string(\"w\"), quantized_data = {{q}}, "
               "scale = {{s}}, zero_point = {{z}}];\n";
    case Form::blockwiseInt8:
    case Form::blockwiseUint8:
    case Form::blockwiseSymmetric: {
        parameterShape[1] = c.blocks;
        const std::size_t parameters = countOf(parameterShape);
        const bool unsignedData = c.form == Form::blockwiseUint8;
        writer.addWeight("q", unsignedData ? WeightDataType::uint8 : WeightDataType::int8, weightShape,
                         unsignedData ? integers(count, 0, 255, 4) : integers(count, -128, 127, 4));
        writer.addWeight("s", WeightDataType::fp32, parameterShape, uniformValues(parameters, 0.002, 0.02, 5));
        if (c.form == Form::blockwiseSymmetric)
            return "            " + type +
                   " w = constexpr_blockwise_shift_scale(data = {{q}}, scale = {{s}})[name = string(\"w\")];\n";
        writer.addWeight("o", WeightDataType::fp32, parameterShape,
                         unsignedData ? uniformValues(parameters, 120, 136, 6) : uniformValues(parameters, -4, 4, 6));
        return "            " + type +
               " w = constexpr_blockwise_shift_scale(data = {{q}}, offset = {{o}}, scale = {{s}})"
               "[name = string(\"w\")];\n";
    }
    }
    return {};
}

std::vector<double> runProduct(const ProductCase& c, CompressedWeightHandling handling, const std::vector<double>& x,
                               std::string* report) {
    TemporaryDirectory folder;
    std::vector<std::int64_t> weightShape{c.outputs, c.inputs};
    if (c.product.find("conv(") != std::string::npos) weightShape.resize(c.xShape.size(), 1);
    Blobs writer;
    const std::string lines = weightLines(c, weightShape, writer);
    writer.addWeight("b", WeightDataType::fp32, {c.outputs},
                     uniformValues(static_cast<std::size_t>(c.outputs), -0.5, 0.5, 7));
    if (!c.kShape.empty())
        writer.addWeight("k", WeightDataType::fp32, c.kShape, uniformValues(countOf(c.kShape), -0.5, 0.5, 8));
    const std::string program = "program(1.3)\n{\n    func main<ios18>(tensor<fp32, " + dims(c.xShape) + "> x) {\n" +
                                lines + "            tensor<fp32, [" + std::to_string(c.outputs) +
                                "]> b = const()[name = string(\"b\"), val = {{b}}];\n" + c.prelude +
                                "            tensor<fp32, " + dims(c.yShape) + "> y = " + c.product +
                                "[name = string(\"y\")];\n        } -> (y);\n}\n";
    MLModelConfiguration configuration;
    configuration.compressedWeightHandling = handling;
    const MLModel model(writer.write(program, folder.path()), configuration);
    if (report != nullptr) *report = model.compressedWeightsReport();
    MLDictionaryFeatureProvider::Dictionary features;
    features.emplace("x", MLFeatureValue(makeArray(c.xShape, x)));
    return valuesOf(*outputOf(*model.prediction(MLDictionaryFeatureProvider(features)), "y"));
}

class Int8ProductTest : public testsupport::AtCpuTier<ProductCase> {};

TEST_P(Int8ProductTest, EqualsTheExpandedWeightsProductWithinTheActivationRounding) {
    const ProductCase& c = testCase();
    const std::vector<double> x = uniformValues(countOf(c.xShape), -2, 2, 11);
    std::string report;
    const std::vector<double> int8 = runProduct(c, CompressedWeightHandling::int8Products, x, &report);
    const std::vector<double> exact = runProduct(c, CompressedWeightHandling::expandAtLoad, x, nullptr);
    // The portable tier has no int8 product of its own: the weight is expanded.
    EXPECT_EQ(report.find("1 kept int8 and multiplied in int8") != std::string::npos,
              tier() >= testsupport::int8ProductTier)
        << report;
    ASSERT_EQ(int8.size(), exact.size());
    double largest = 0, worst = 0, total = 0, magnitude = 0;
    for (std::size_t i = 0; i < exact.size(); ++i) {
        largest = std::max(largest, std::fabs(exact[i]));
        worst = std::max(worst, std::fabs(int8[i] - exact[i]));
        total += std::fabs(int8[i] - exact[i]);
        magnitude += std::fabs(exact[i]);
    }
    // Rounding each activation to 1/254 of its row's range leaves errors
    // of a few tenths of a percent of the outputs' size; a wrong scale,
    // offset, block or layout gives errors of the outputs' own size.
    EXPECT_LT(worst, 0.02 * largest);
    EXPECT_LT(total / magnitude, 0.01);
}

// A NaN or an infinity among the activations reaches exactly the outputs
// that single precision gives it to, as the same kind (NaN, +inf or -inf,
// by the weights' signs, and NaN where an infinity meets a weight of zero);
// the other rows keep their int8 products. Quantised with the rest of its
// row, a NaN became a zero and an infinity made every output of its row NaN.
TEST_P(Int8ProductTest, AValueThatIsNotFiniteReachesTheOutputsSinglePrecisionGivesIt) {
    const ProductCase& c = testCase();
    const std::vector<double> finite = uniformValues(countOf(c.xShape), -2, 2, 11);
    for (const double special : {std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::infinity(),
                                 -std::numeric_limits<double>::infinity()}) {
        SCOPED_TRACE(special);
        std::vector<double> x = finite;
        // Away from the ends: in a row (or channels first, a position) of
        // its own where there are several.
        x[x.size() / 3] = special;
        const std::vector<double> int8 = runProduct(c, CompressedWeightHandling::int8Products, x, nullptr);
        const std::vector<double> exact = runProduct(c, CompressedWeightHandling::expandAtLoad, x, nullptr);
        ASSERT_EQ(int8.size(), exact.size());
        double largest = 0;
        std::size_t reached = 0;
        for (const double value : exact)
            if (std::isfinite(value))
                largest = std::max(largest, std::fabs(value));
            else
                ++reached;
        ASSERT_GT(reached, 0u) << "the value reaches no output";
        EXPECT_EQ(kindMismatches(int8, exact), "");
        for (std::size_t i = 0; i < exact.size(); ++i) {
            if (std::isfinite(exact[i]) && std::isfinite(int8[i])) {
                EXPECT_NEAR(int8[i], exact[i], 0.02 * largest) << "output " << i;
            }
        }
    }
}

std::string linearOf(bool bias) {
    return std::string("linear(") + (bias ? "bias = b, " : "") + "weight = w, x = x)";
}

INSTANTIATE_TEST_SUITE_P(
    Forms, Int8ProductTest,
    testsupport::atEachCpuTier(std::vector<ProductCase>{
        ProductCase{"LinearPerChannelAffine", Form::affinePerChannel, 37, 77, 1, {5, 77}, linearOf(true), {5, 37}},
        ProductCase{"LinearBlockwiseInt8", Form::blockwiseInt8, 19, 96, 3, {2, 3, 96}, linearOf(true), {2, 3, 19}},
        // Blocks of 34 inputs, off the vector layout's steps of four: the
        // weight stays as given (summed exactly at avx2, by oneDNN above),
        // as rows and channels first.
        ProductCase{
            "LinearBlocksOffTheVectorSteps", Form::blockwiseInt8, 21, 102, 3, {4, 102}, linearOf(true), {4, 21}},
        ProductCase{"PointwiseConvBlocksOffTheVectorSteps",
                    Form::blockwiseInt8,
                    24,
                    68,
                    2,
                    {1, 68, 9},
                    "conv(bias = b, weight = w, x = x)",
                    {1, 24, 9}},
        // Zero points that are all zero, as symmetric quantisation writes
        // them: the dequantisation subtracts nothing.
        ProductCase{"LinearPerChannelZeroPoints", Form::affineZeroPoints, 37, 77, 1, {5, 77}, linearOf(true), {5, 37}},
        // A product that cannot take the int8 form (one vector times the
        // transposed weight) expands the weight kept int8.
        ProductCase{"MatmulOfAVectorExpandsTheWeight",
                    Form::affinePerChannel,
                    16,
                    128,
                    1,
                    {128},
                    "matmul(transpose_x = bool(false), transpose_y = bool(true), x = x, y = w)",
                    {16}},
        // One scale per channel and no offsets, as an encoder's weights
        // come: the scaling back adds the bias in its one pass.
        ProductCase{"LinearPerChannelSymmetric", Form::blockwiseSymmetric, 37, 64, 1, {5, 64}, linearOf(true), {5, 37}},
        ProductCase{"LinearBlockwiseUint8OneRow", Form::blockwiseUint8, 33, 64, 1, {1, 64}, linearOf(false), {1, 33}},
        ProductCase{
            "PointwiseConvWithPadding",
            Form::affinePerChannel,
            24,
            40,
            1,
            {1, 40, 13},
            "conv(bias = b, pad = tensor<int32, [2]>([1, 2]), pad_type = string(\"custom\"), weight = w, x = x)",
            {1, 24, 16}},
        // Channels first, each item's positions are the columns of the
        // product: blocks add up there, and the bias comes after them.
        ProductCase{"PointwiseConv2dBatchOfTwoBlockwise",
                    Form::blockwiseInt8,
                    24,
                    64,
                    2,
                    {2, 64, 3, 5},
                    "conv(bias = b, weight = w, x = x)",
                    {2, 24, 3, 5}},
        // More positions than outputs: the positions go through as rows.
        ProductCase{"PointwiseConvMorePositionsThanOutputs",
                    Form::affinePerChannel,
                    8,
                    40,
                    1,
                    {1, 40, 29},
                    "conv(bias = b, weight = w, x = x)",
                    {1, 8, 29}},
        // After an image convolution, which leaves its result channels
        // last: the positions are the rows of the product.
        ProductCase{"PointwiseConvAfterADepthwiseImageConvolution",
                    Form::affinePerChannel,
                    12,
                    16,
                    1,
                    {2, 16, 7, 6},
                    "conv(bias = b, weight = w, x = xc)",
                    {2, 12, 5, 4},
                    "            tensor<fp32, [16, 1, 3, 3]> k = const()[name = string(\"k\"), val = {{k}}];\n"
                    "            tensor<fp32, [2, 16, 5, 4]> xc = conv(groups = int32(16), weight = k, x = x)"
                    "[name = string(\"xc\")];\n",
                    {16, 1, 3, 3}},
        ProductCase{"MatmulTransposedWeight",
                    Form::blockwiseInt8,
                    16,
                    128,
                    2,
                    {2, 3, 128},
                    "matmul(transpose_x = bool(false), transpose_y = bool(true), x = x, y = w)",
                    {2, 3, 16}}}),
    testsupport::tierAndCaseName<ProductCase>);

// Loaded models serve predictions on several threads at once; their int8
// products then give what they give one at a time. The two models' weights
// have the same shape and different values, so their products share the
// runtime's prepared kernels and nothing else.
class Int8WeightConcurrency : public testsupport::AtCpuTier<> {};

TEST_P(Int8WeightConcurrency, PredictionsOnSeveralThreadsAgreeWithOneAtATime) {
    const ProductCase c{"Threads", Form::blockwiseInt8, 512, 1024, 4, {188, 1024}, linearOf(true), {188, 512}};
    TemporaryDirectory folder;
    MLModelConfiguration configuration;
    configuration.compressedWeightHandling = CompressedWeightHandling::int8Products;
    std::vector<std::unique_ptr<MLModel>> models;
    for (std::uint32_t variant = 0; variant < 2; ++variant) {
        Blobs writer;
        const std::string lines = weightLines(c, {c.outputs, c.inputs}, writer);
        if (variant > 0) writer.list[0].values = integers(countOf({c.outputs, c.inputs}), -128, 127, 40 + variant);
        writer.addWeight("b", WeightDataType::fp32, {c.outputs},
                         uniformValues(static_cast<std::size_t>(c.outputs), -0.5, 0.5, 7));
        const auto bundle =
            writer.write("program(1.3)\n{\n    func main<ios18>(tensor<fp32, [188, 1024]> x) {\n" + lines +
                             "            tensor<fp32, [512]> b = const()[name = string(\"b\"), val = "
                             "{{b}}];\n            tensor<fp32, [188, 512]> y = " +
                             c.product + "[name = string(\"y\")];\n        } -> (y);\n}\n",
                         folder.path() / ("model" + std::to_string(variant)));
        models.push_back(std::make_unique<MLModel>(bundle, configuration));
    }
    auto predict = [&](const MLModel& model, const std::vector<double>& input) {
        MLDictionaryFeatureProvider::Dictionary features;
        features.emplace("x", MLFeatureValue(makeArray(c.xShape, input)));
        return valuesOf(*outputOf(*model.prediction(MLDictionaryFeatureProvider(features)), "y"));
    };
    constexpr std::size_t threadCount = 4;
    std::vector<std::vector<double>> inputs, expected;
    for (std::uint32_t t = 0; t < threadCount; ++t) {
        inputs.push_back(uniformValues(countOf(c.xShape), -2, 2, 20 + t));
        expected.push_back(predict(*models[t % 2], inputs.back()));
    }
    ASSERT_NE(predict(*models[1], inputs[0]), expected[0]) << "the two models must differ";
    std::vector<int> mismatches(threadCount, 0);
    std::vector<std::thread> threads;
    for (std::size_t t = 0; t < threadCount; ++t)
        threads.emplace_back([&, t] {
            for (int round = 0; round < 20; ++round)
                if (predict(*models[t % 2], inputs[t]) != expected[t]) ++mismatches[t];
        });
    for (auto& thread : threads) thread.join();
    for (std::size_t t = 0; t < threadCount; ++t) EXPECT_EQ(mismatches[t], 0) << "thread " << t;
}

INSTANTIATE_TEST_SUITE_P(Tiers, Int8WeightConcurrency, testsupport::atEachCpuTier(),
                         testsupport::tierAndCaseName<testsupport::NoCase>);

// A product's work goes to the kernel threads in parts (panels of outputs,
// where they are few also runs of rows) in whatever order the threads take
// them; every value is the one a single thread gives, whatever the count of
// threads and however the rows fall into the parts.
// The portable tier multiplies no int8 weight.
class Int8WeightThreads : public testsupport::AtCpuTier<> {};

TEST_P(Int8WeightThreads, ProductsOnSeveralKernelThreadsAreThoseOfOne) {
    struct Shape {
        std::int64_t rows, outputs, inputs;
    };
    const int before = at::get_num_threads();
    for (const Shape shape : {Shape{188, 1024, 1024}, Shape{188, 4096, 256}, Shape{13, 70, 100}, Shape{1, 200, 64}}) {
        SCOPED_TRACE(std::to_string(shape.rows) + " x " + std::to_string(shape.outputs));
        const at::Tensor data =
            at::tensor(integers(static_cast<std::size_t>(shape.outputs * shape.inputs), -127, 127, 50), at::kDouble)
                .to(at::kChar)
                .reshape({shape.outputs, shape.inputs});
        const at::Tensor scale =
            at::tensor(uniformValues(static_cast<std::size_t>(shape.outputs), 0.002, 0.02, 51), at::kFloat)
                .reshape({shape.outputs, 1});
        const program::Int8Weight weight(data, scale, at::Tensor(), [] { return at::Tensor(); });
        const at::Tensor x =
            at::tensor(uniformValues(static_cast<std::size_t>(shape.rows * shape.inputs), -2, 2, 52), at::kFloat)
                .reshape({shape.rows, shape.inputs});
        const at::Tensor bias =
            at::tensor(uniformValues(static_cast<std::size_t>(shape.outputs), -0.5, 0.5, 53), at::kFloat);
        at::set_num_threads(1);
        const at::Tensor alone = weight.multiply(x, bias);
        for (const int threads : {2, 3, 8}) {
            at::set_num_threads(threads);
            EXPECT_TRUE(at::equal(weight.multiply(x, bias), alone)) << threads << " threads";
        }
    }
    at::set_num_threads(before);
}

INSTANTIATE_TEST_SUITE_P(Tiers, Int8WeightThreads, testsupport::atEachCpuTier(testsupport::int8ProductTier),
                         testsupport::tierAndCaseName<testsupport::NoCase>);
GTEST_ALLOW_UNINSTANTIATED_PARAMETERIZED_TEST(Int8WeightThreads);

// Each tier from avx2 keeps the weight in a form of its own: laid out for
// vectors or tiles.
class Int8WeightMemory : public testsupport::AtCpuTier<> {};

TEST_P(Int8WeightMemory, StaysNearTheWeightFileAfterLoad) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    // AddressSanitizer's allocator pads every block and keeps freed ones in
    // quarantine, and ThreadSanitizer keeps shadow memory beside every page
    // written, so resident memory says nothing about the weights' form.
    GTEST_SKIP() << "resident memory is not measured under a sanitizer";
#endif
    const ProductCase c{"Memory", Form::affinePerChannel, 4096, 8192, 1, {3, 8192}, linearOf(true), {3, 4096}};
    const std::vector<double> x = uniformValues(countOf(c.xShape), -1, 1, 12);
    // The runtime's own first-use costs first, with a small product.
    (void)runProduct({"Warm", Form::affinePerChannel, 64, 64, 1, {3, 64}, linearOf(true), {3, 64}},
                     CompressedWeightHandling::int8Products, uniformValues(3 * 64, -1, 1, 13), nullptr);

    TemporaryDirectory folder;
    Blobs writer;
    std::vector<std::int64_t> weightShape{c.outputs, c.inputs};
    const std::string lines = weightLines(c, weightShape, writer);
    const auto bundle = writer.write("program(1.3)\n{\n    func main<ios18>(tensor<fp32, [3, 8192]> x) {\n" + lines +
                                         "            tensor<fp32, [3, 4096]> y = linear(weight = w, x = x)"
                                         "[name = string(\"y\")];\n        } -> (y);\n}\n",
                                     folder.path());
    const double file = static_cast<double>(std::filesystem::file_size(bundle / "weights" / "weight.bin"));
    MLModelConfiguration configuration;
    configuration.compressedWeightHandling = CompressedWeightHandling::int8Products;
    const bool peakKnown = platform::foundation::resetPeakResidentMemory();
    const double before = static_cast<double>(residentKilobytes()) * 1024;
    const MLModel model(bundle, configuration);
    const double loaded = static_cast<double>(residentKilobytes()) * 1024 - before;
    EXPECT_LE(loaded, 1.3 * file) << "file " << file << " bytes, resident after load " << loaded << " bytes";
    // Laid out in a form of its own, the weight reads nothing of the file:
    // none of its pages stays resident, nor those of the scales and zero
    // points read on the way.
    if (program::TileInt8Weight::available() || program::VectorInt8Weight::available()) {
        EXPECT_EQ(mappedResidentKilobytes(bundle / "weights" / "weight.bin"), 0);
    }
    // Nor does the load pass through a larger form of the weight on its way.
    if (peakKnown) {
        const double peak = static_cast<double>(peakResidentKilobytes()) * 1024 - before;
        EXPECT_LE(peak, 1.3 * file) << "file " << file << " bytes, peak while loading " << peak << " bytes";
    }
    MLDictionaryFeatureProvider::Dictionary features;
    features.emplace("x", MLFeatureValue(makeArray(c.xShape, x)));
    (void)model.prediction(MLDictionaryFeatureProvider(features));
    const double predicted = static_cast<double>(residentKilobytes()) * 1024 - before;
    EXPECT_LE(predicted, 1.3 * file) << "file " << file << " bytes, resident after a prediction " << predicted
                                     << " bytes";
}

INSTANTIATE_TEST_SUITE_P(Tiers, Int8WeightMemory, testsupport::atEachCpuTier(testsupport::int8ProductTier),
                         testsupport::tierAndCaseName<testsupport::NoCase>);
GTEST_ALLOW_UNINSTANTIATED_PARAMETERIZED_TEST(Int8WeightMemory);

} // namespace
} // namespace platform::coreml
