/*
 * Checks the model runtime end to end: small ML programs are written as text, stored with their
 * weights as a bundle in a temporary directory, loaded through MLModel and run, and the outputs
 * are compared with libtorch or with values worked out by hand. Most of the model tests follow
 * that path from program text to output array, while a few open the weight file directly to look
 * at its mapping and its bytes. Failure cases mostly catch the error themselves, because its code
 * and message are part of what is checked. The thread tests at the end change the process-wide
 * thread count and an environment variable, so they finish by setting the count to 0 again, which
 * has it worked out afresh.
 */
#include "ModelTestSupport.h"

#include "platform/coreml/IntraOpThreads.h"
#include "platform/coreml/MLModelError.h"
#include "platform/coreml/program/TensorConversion.h"
#include "platform/coreml/program/WeightFile.h"
#include "platform/coreml/testing/TestBundleWriter.h"
#include "platform/testing/TemporaryDirectory.h"

#include <ATen/ATen.h>
#include <ATen/Parallel.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <thread>
#include <unistd.h>

namespace platform::coreml {
namespace {

using namespace testsupport;
using platform::coreml::testing::TestBundleWriter;
using platform::coreml::testing::WeightDataType;
using platform::testing::TemporaryDirectory;

// A given seed yields the same sequence on each run, so a failing comparison can be repeated.
// Values lie in [-1, 1); a count of 0 gives an empty vector.
std::vector<double> randomValues(std::size_t count, std::uint32_t seed) {
    std::mt19937 generator(seed);
    std::uniform_real_distribution<double> distribution(-1.0, 1.0);
    std::vector<double> values(count);
    for (auto& value : values) value = distribution(generator);
    return values;
}

// A two-layer network: int32 input, fp16 weights in the weight file, an
// fp32 result and an fp16 hidden layer as outputs.
const char* const twoLayerProgram = R"(program(1.3)
[buildInfo = dict<string, string>({{"coremlc-version", "3500.2.1"}})]
{
    func main<ios17>(tensor<int32, [2, 4]> x) {
            string to_fp16 = const()[name = string("to_fp16"), val = string("fp16")];
            tensor<fp16, [2, 4]> xh = cast(dtype = to_fp16, x = x)[name = string("cast_in")];
            tensor<fp16, [8, 4]> w1 = const()[name = string("w1"), val = {{w1}}];
            tensor<fp16, [8]> b1 = const()[name = string("b1"), val = {{b1}}];
            tensor<fp16, [2, 8]> h = linear(bias = b1, weight = w1, x = xh)[name = string("layer1")];
            tensor<fp16, [2, 8]> hidden = relu(x = h)[name = string("relu")];
            tensor<fp16, [3, 8]> w2 = const()[name = string("w2"), val = {{w2}}];
            tensor<fp16, [3]> b2 = const()[name = string("b2"), val = tensor<fp16, [3]>([0x1p-1, -0x1p-2, 0x0p+0])];
            tensor<fp16, [2, 3]> yh = linear(bias = b2, weight = w2, x = hidden)[name = string("layer2")];
            string to_fp32 = const()[name = string("to_fp32"), val = string("fp32")];
            tensor<fp32, [2, 3]> logits = cast(dtype = to_fp32, x = yh)[name = string("cast_out")];
        } -> (logits, hidden);
}
)";

// The weights are kept as the doubles they were before rounding, so that the bundle and the
// libtorch reference both start from the same numbers. Member initialisers run before the
// constructor body, which is why the body can already write them out.
struct TwoLayerFixture {
    TemporaryDirectory folder;
    // The sizes follow the weight shapes in the program: 8 × 4 = 32 for w1, 8 for b1 and 3 × 8 =
    // 24 for w2. A changed shape has to be changed here, in the constructor, in the program text
    // and in reference().
    std::vector<double> w1 = randomValues(32, 1);
    std::vector<double> b1 = randomValues(8, 2);
    std::vector<double> w2 = randomValues(24, 3);
    std::filesystem::path bundle;

    TwoLayerFixture() {
        TestBundleWriter writer(twoLayerProgram);
        // The names must match the {{w1}}, {{b1}} and {{w2}} placeholders of the program text. b2
        // is absent because the program spells its values out inline.
        writer.addWeight("w1", WeightDataType::fp16, {8, 4}, w1)
            .addWeight("b1", WeightDataType::fp16, {8}, b1)
            .addWeight("w2", WeightDataType::fp16, {3, 8}, w2);
        bundle = writer.write(folder.path(), "TwoLayer");
    }

    // The same network computed directly with libtorch in fp32 from the
    // fp16-rounded weights.
    at::Tensor reference(const std::vector<double>& input) const {
        // Going through kHalf drops the same bits that storing a weight as fp16 drops. Without
        // that step the reference would use more exact weights than the model, and the close
        // comparison of the results could fail.
        auto half = [](const std::vector<double>& values, std::vector<std::int64_t> shape) {
            return at::tensor(values, at::kDouble).to(at::kHalf).to(at::kFloat).reshape(shape);
        };
        const at::Tensor x = at::tensor(input, at::kDouble).to(at::kFloat).reshape({2, 4});
        const at::Tensor hidden = at::relu(at::linear(x, half(w1, {8, 4}), half(b1, {8})));
        // The bias repeats the program's hexadecimal constants: 0x1p-1 is 0.5, -0x1p-2 is -0.25
        // and 0x0p+0 is 0.
        return at::linear(hidden, half(w2, {3, 8}), half({0.5, -0.25, 0}, {3}));
    }
};

// Small whole numbers, from -2 to 7, which int32, fp16 and fp32 all hold exactly, so the same
// input can be passed in any of these types without rounding.
const std::vector<double> sampleInput{1, -2, 3, 0, 7, 5, -1, 2};

// Passes the input as int32, the type the program declares, so no input conversion is involved.
// The provider is a local that is gone when the result is read, so a result must not lean on it.
std::unique_ptr<MLFeatureProvider> predictTwoLayer(const MLModel& model, const std::vector<double>& input,
                                                   const MLPredictionOptions& options = {}) {
    const MLDictionaryFeatureProvider provider({{"x", makeArray({2, 4}, input, MLMultiArrayDataType::int32)}});
    return model.prediction(provider, options);
}

TEST(MLModelTest, TwoLayerNetworkMatchesLibtorch) {
    const TwoLayerFixture fixture;
    const MLModel model(fixture.bundle);
    const auto result = predictTwoLayer(model, sampleInput);
    const auto logits = outputOf(*result, "logits");
    ASSERT_NE(logits, nullptr);
    EXPECT_EQ(logits->dataType(), MLMultiArrayDataType::float32);
    EXPECT_EQ(logits->shape(), (std::vector<std::int64_t>{2, 3}));
    // Flattening gives row-major order, the order in which value(i) is compared here: index 4 is
    // row 1, column 1 of the 2 × 3 result.
    const at::Tensor expected = fixture.reference(sampleInput).reshape({-1});
    // The tolerance is far below the fp16 spacing, which is about 0.001 for values between 1 and
    // 2. Although the program declares its layers as fp16, rounding each layer's result to fp16
    // would generally miss this bound.
    for (std::int64_t i = 0; i < 6; ++i) EXPECT_NEAR(logits->value(i), expected[i].item<double>(), 1e-5);
    const auto hidden = outputOf(*result, "hidden");
    ASSERT_NE(hidden, nullptr);
    EXPECT_EQ(hidden->dataType(), MLMultiArrayDataType::float16);
    EXPECT_EQ(result->featureNames(), (std::set<std::string>{"hidden", "logits"}));
}

TEST(MLModelTest, BatchPredictionsGiveOneResultPerItemInOrder) {
    const TwoLayerFixture fixture;
    const MLModel model(fixture.bundle);
    // An empty batch is valid input and gives an empty result instead of an error.
    EXPECT_EQ(model.predictions(MLArrayBatchProvider()).count(), 0);

    std::vector<std::vector<double>> inputs;
    std::vector<std::shared_ptr<const MLFeatureProvider>> items;
    for (std::uint32_t seed = 10; seed < 13; ++seed) {
        std::vector<double> input;
        // Scaling [-1, 1) by 5 and rounding gives whole numbers from -5 to 5, which the int32
        // array holds without loss. Each seed gives a different item, so results returned in the
        // wrong order would show.
        for (const double v : randomValues(8, seed)) input.push_back(std::round(v * 5.0));
        items.push_back(
            std::make_shared<MLDictionaryFeatureProvider>(std::map<std::string, std::shared_ptr<MLMultiArray>>{
                {"x", makeArray({2, 4}, input, MLMultiArrayDataType::int32)}}));
        // The move has to come after the array was built from input, since it leaves input without
        // its values.
        inputs.push_back(std::move(input));
    }
    const MLArrayBatchProvider results = model.predictions(MLArrayBatchProvider(items));
    ASSERT_EQ(results.count(), 3);
    for (std::int64_t i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        const auto logits = outputOf(results.features(i), "logits");
        ASSERT_NE(logits, nullptr);
        // Compared without a tolerance: an item in a batch must give exactly the numbers that the
        // same input gives when predicted alone.
        EXPECT_EQ(valuesOf(*logits),
                  valuesOf(*outputOf(*predictTwoLayer(model, inputs[static_cast<std::size_t>(i)]), "logits")));
    }
    EXPECT_THROW(results.features(3), std::out_of_range);

    // An unfit item ends the whole call with its error.
    items.insert(items.begin() + 1,
                 std::make_shared<MLDictionaryFeatureProvider>(std::map<std::string, std::shared_ptr<MLMultiArray>>{
                     {"x", makeArray({3, 4}, std::vector<double>(12, 1.0), MLMultiArrayDataType::int32)}}));
    // The 3 × 4 item sits second, between items that fit, so the call has to fail even though the
    // first item could be predicted. No partial batch is returned.
    EXPECT_THROW(model.predictions(MLArrayBatchProvider(items)), MLModelError);
}

TEST(MLModelTest, DescribesInputsAndOutputsAndRecordsTheConfiguration) {
    const TwoLayerFixture fixture;
    MLModelConfiguration configuration;
    configuration.computeUnits = MLComputeUnits::cpuAndNeuralEngine;
    const MLModel model(fixture.bundle, configuration);
    const MLModelDescription& description = model.modelDescription();
    ASSERT_EQ(description.inputDescriptionsByName.size(), 1u);
    const MLFeatureDescription& x = description.inputDescriptionsByName.at("x");
    EXPECT_EQ(x.type, MLFeatureType::multiArray);
    // The constraint carries the shape and element type written in the program's parameter,
    // tensor<int32, [2, 4]>.
    EXPECT_EQ(x.multiArrayConstraint, (MLMultiArrayConstraint{{2, 4}, MLMultiArrayDataType::int32}));
    EXPECT_EQ(description.outputDescriptionsByName.at("logits").multiArrayConstraint,
              (MLMultiArrayConstraint{{2, 3}, MLMultiArrayDataType::float32}));
    EXPECT_EQ(description.outputDescriptionsByName.at("hidden").multiArrayConstraint,
              (MLMultiArrayConstraint{{2, 8}, MLMultiArrayDataType::float16}));
    // This vector keeps the order of the program's return list, logits before hidden, unlike the
    // sorted set that a prediction's featureNames() returns.
    EXPECT_EQ(description.outputNames, (std::vector<std::string>{"logits", "hidden"}));
    EXPECT_TRUE(description.stateDescriptionsByName.empty());
    // The chosen compute units are recorded and handed back as set.
    EXPECT_EQ(model.configuration().computeUnits, MLComputeUnits::cpuAndNeuralEngine);
    // The integer values are pinned as well as the names: inserting or reordering an enumerator
    // would shift them and fail here.
    EXPECT_EQ(static_cast<int>(MLComputeUnits::cpuOnly), 0);
    EXPECT_EQ(static_cast<int>(MLComputeUnits::cpuAndGPU), 1);
    EXPECT_EQ(static_cast<int>(MLComputeUnits::all), 2);
    EXPECT_EQ(static_cast<int>(MLComputeUnits::cpuAndNeuralEngine), 3);
}

TEST(MLModelTest, OutputBackingWithOwnStridesReceivesTheOutputAndIsReturned) {
    const TwoLayerFixture fixture;
    const MLModel model(fixture.bundle);
    // Column-major 2 × 3 inside a larger buffer.
    std::vector<float> memory(8, -9);
    // With strides {1, 2}, element (row, column) lies at row + 2 * column, so (1, 2) is at 1 + 4 =
    // 5. The output takes up slots 0 to 5 and leaves 6 and 7 of the buffer alone. The array is
    // built over memory.data(), so the vector must neither be resized nor go away while the
    // backing is in use.
    auto backing = std::make_shared<MLMultiArray>(memory.data(), std::vector<std::int64_t>{2, 3},
                                                  MLMultiArrayDataType::float32, std::vector<std::int64_t>{1, 2});
    MLPredictionOptions options;
    options.outputBackings["logits"] = backing;
    const auto result = predictTwoLayer(model, sampleInput, options);
    // Pointers are compared, not values: the result must hold the caller's own array rather than
    // an equal copy.
    EXPECT_EQ(outputOf(*result, "logits").get(), backing.get());
    const at::Tensor expected = fixture.reference(sampleInput);
    for (std::int64_t row = 0; row < 2; ++row)
        for (std::int64_t column = 0; column < 3; ++column)
            EXPECT_NEAR(memory[static_cast<std::size_t>(row + 2 * column)], expected[row][column].item<double>(), 1e-5);
    // Slots 6 and 7 lie behind the last element, so they still hold the -9 they started with.
    // Writing more than the six addressed elements would change them.
    EXPECT_EQ(memory[6], -9.0f);
    EXPECT_EQ(memory[7], -9.0f);
}

TEST(MLModelTest, OutputBackingMayBeTheInputItself) {
    TemporaryDirectory folder;
    const auto path =
        TestBundleWriter(singleFunctionProgram(
                             "tensor<fp32, [2, 2]> x",
                             "            tensor<int32, [2]> p = const()[val = tensor<int32, [2]>([1, 0])];\n"
                             "            tensor<fp32, [2, 2]> t = transpose(perm = p, x = x)[name = string(\"t\")];\n"
                             "            tensor<fp32, [2, 2]> y = add(x = x, y = t)[name = string(\"y\")];\n",
                             "y"))
            .write(folder.path());
    const MLModel model(path);
    const auto x = makeArray({2, 2}, {1, 2, 3, 4});
    MLPredictionOptions options;
    // The same array is both input and destination, so the output may be written only once the
    // input is no longer needed.
    options.outputBackings["y"] = x;
    const auto result = model.prediction(MLDictionaryFeatureProvider({{"x", x}}), options);
    EXPECT_EQ(outputOf(*result, "y").get(), x.get());
    // x is [[1, 2], [3, 4]] and its transpose [[1, 3], [2, 4]], giving [[2, 5], [5, 8]]. If the
    // sum were written into x while x was still being read, the second element would become 5
    // first, and the third would then come out as 3 + 5 = 8 instead of 5.
    EXPECT_EQ(valuesOf(*x), (std::vector<double>{2, 5, 5, 8}));
}

// Outputs computed by a run are handed over without a copy; whatever the
// output is made of, writing into a returned array must reach neither the
// model, the caller's input, another output nor a later prediction.
TEST(MLModelTest, ReturnedOutputsAreTheCallersOwn) {
    // Each output reaches the caller by a different route: k is a constant of the model, sum is
    // computed, row is a reshape of sum, turned is a transpose of the input, same is the input
    // passed through, and whole is a cast to another type. The routes that may share memory with
    // something else are the ones most easily broken.
    const std::string body =
        line("tensor<fp32, [2, 2]> k = const()[val = tensor<fp32, [2, 2]>([10, 20, 30, 40])];") +
        line("tensor<fp32, [2, 2]> sum = add(x = x, y = k)[name = string(\"sum\")];") +
        line("tensor<int32, [1]> flat = const()[val = tensor<int32, [1]>([4])];") +
        line("tensor<fp32, [4]> row = reshape(shape = flat, x = sum)[name = string(\"row\")];") +
        line("tensor<int32, [2]> p = const()[val = tensor<int32, [2]>([1, 0])];") +
        line("tensor<fp32, [2, 2]> turned = transpose(perm = p, x = x)[name = string(\"turned\")];") +
        line("tensor<fp32, [2, 2]> same = identity(x = x)[name = string(\"same\")];") +
        line("string to_int = const()[val = string(\"int32\")];") +
        line("tensor<int32, [2, 2]> whole = cast(dtype = to_int, x = sum)[name = string(\"whole\")];");
    TemporaryDirectory folder;
    const auto path =
        TestBundleWriter(singleFunctionProgram("tensor<fp32, [2, 2]> x", body, "k, sum, row, turned, same, whole"))
            .write(folder.path());
    // With x = [1, 2, 3, 4] and k = [10, 20, 30, 40] the sum is [11, 22, 33, 44]; row and whole
    // carry the same numbers, and turned swaps the two middle values of x.
    const std::map<std::string, std::vector<double>> expected = {
        {"k", {10, 20, 30, 40}},   {"sum", {11, 22, 33, 44}}, {"row", {11, 22, 33, 44}},
        {"turned", {1, 3, 2, 4}}, {"same", {1, 2, 3, 4}},    {"whole", {11, 22, 33, 44}}};
    auto model = std::make_unique<MLModel>(path);
    const auto x = makeArray({2, 2}, {1, 2, 3, 4});
    const MLDictionaryFeatureProvider input({{"x", x}});
    const auto first = model->prediction(input);
    for (const auto& [name, values] : expected) {
        const auto array = outputOf(*first, name);
        ASSERT_NE(array, nullptr) << name;
        EXPECT_EQ(valuesOf(*array), values) << name;
        // Each array is overwritten before the next one is read. The map visits row before sum, so
        // if the two shared memory, sum would already read -7 when its turn came.
        for (std::int64_t i = 0; i < array->count(); ++i) array->setValue(i, -7);
    }
    // same and turned are derived from x without arithmetic, so an output that shared the input's
    // memory would have put -7 here.
    EXPECT_EQ(valuesOf(*x), (std::vector<double>{1, 2, 3, 4}));
    // A second run must start from untouched state. If the returned k had been the model's own
    // constant, both k and sum would be wrong now.
    const auto second = model->prediction(input);
    for (const auto& [name, values] : expected) EXPECT_EQ(valuesOf(*outputOf(*second, name)), values) << name;
    // The arrays outlive the model that made them.
    model.reset();
    for (const auto& [name, values] : expected) EXPECT_EQ(valuesOf(*outputOf(*second, name)), values) << name;
    // The arrays of the first run still hold -7, so the second run did not write its results into
    // memory already handed out.
    for (const auto& [name, values] : expected)
        EXPECT_EQ(valuesOf(*outputOf(*first, name)), std::vector<double>(values.size(), -7)) << name;
}

TEST(MLModelTest, UnfitBackingsAndInputsAreRefusedBeforeAnythingIsWritten) {
    const TwoLayerFixture fixture;
    const MLModel model(fixture.bundle);
    // This backing has the right shape and is filled with 3, so that any write to it would be
    // visible after the refusal.
    auto hidden = makeArray({2, 8}, std::vector<double>(16, 3));
    // It has the same six elements as the 2 × 3 output but the shape turned round, so counting
    // elements alone would not reject it.
    auto wrong = makeArray({3, 2}, std::vector<double>(6, 3));
    MLPredictionOptions options;
    options.outputBackings["hidden"] = hidden;
    options.outputBackings["logits"] = wrong;
    // Caught by hand rather than with EXPECT_THROW, because the code and the text are checked too:
    // the message has to name logits, the backing that does not fit.
    try {
        predictTwoLayer(model, sampleInput, options);
        ADD_FAILURE() << "a backing of the wrong shape was accepted";
    } catch (const MLModelError& error) {
        EXPECT_EQ(error.code(), MLModelError::Code::featureType);
        EXPECT_NE(std::string(error.what()).find("logits"), std::string::npos);
    }
    // The fitting backing still holds 3 throughout, so all backings are checked before the first
    // output is written.
    EXPECT_EQ(valuesOf(*hidden), std::vector<double>(16, 3));

    MLPredictionOptions unknown;
    // A backing for a name that is not an output is an error and is not silently ignored.
    unknown.outputBackings["nothing"] = hidden;
    EXPECT_THROW(predictTwoLayer(model, sampleInput, unknown), MLModelError);

    struct Case {
        MLDictionaryFeatureProvider::Dictionary features;
        const char* mentions;
    };
    // A missing input, then two arrays that have the required 8 elements in the wrong shape: [4,
    // 2] swaps the dimensions and [2, 4, 1] adds one. Neither is reshaped to fit.
    const std::vector<Case> cases{
        {{}, "\"x\" is required"},
        {{{"x", MLFeatureValue(makeArray({4, 2}, std::vector<double>(8, 0)))}}, "shape [4, 2]"},
        {{{"x", MLFeatureValue(makeArray({2, 4, 1}, std::vector<double>(8, 0)))}}, "shape [2, 4, 1]"},
    };
    for (const auto& testCase : cases) {
        try {
            model.prediction(MLDictionaryFeatureProvider(testCase.features));
            ADD_FAILURE() << "accepted " << testCase.mentions;
        } catch (const MLModelError& error) {
            EXPECT_EQ(error.code(), MLModelError::Code::featureType);
            EXPECT_NE(std::string(error.what()).find(testCase.mentions), std::string::npos) << error.what();
        }
    }
}

TEST(MLModelTest, InputsOfAnotherDataTypeAreConverted) {
    const TwoLayerFixture fixture;
    const MLModel model(fixture.bundle);
    const auto asFloat = model.prediction(
        MLDictionaryFeatureProvider({{"x", makeArray({2, 4}, sampleInput, MLMultiArrayDataType::float16)}}));
    const auto asInt = predictTwoLayer(model, sampleInput);
    // Exact equality is possible because fp16 holds each of the sample values without rounding, so
    // both models' inputs are the same numbers once converted.
    EXPECT_EQ(valuesOf(*outputOf(*asFloat, "logits")), valuesOf(*outputOf(*asInt, "logits")));
}

// Two functions with the same input and output names that differ only in their factor, so the
// output tells which one ran: 0x1.4p+3 is 1.25 * 8 = 10 and 0x1.4p+2 is 1.25 * 4 = 5.
const char* const multifunctionProgram = R"(program(1.3)
{
    func enc_10000ms<ios18>(tensor<fp32, [2]> x) {
            fp32 k = const()[name = string("k"), val = fp32(0x1.4p+3)];
            tensor<fp32, [2]> y = mul(x = x, y = k)[name = string("y")];
        } -> (y);
    func enc_5000ms<ios18>(tensor<fp32, [2]> x) {
            fp32 k = const()[name = string("k"), val = fp32(0x1.4p+2)];
            tensor<fp32, [2]> y = mul(x = x, y = k)[name = string("y")];
        } -> (y);
}
)";

TEST(MLModelTest, MultifunctionBundlesListAndLoadTheirFunctions) {
    TemporaryDirectory folder;
    const auto bundle =
        TestBundleWriter(multifunctionProgram).setDefaultFunctionName("enc_10000ms").write(folder.path(), "Encoder");
    // The names are listed from the bundle path alone, without loading a model.
    EXPECT_EQ(MLModel::functionNames(bundle), (std::vector<std::string>{"enc_10000ms", "enc_5000ms"}));
    const MLDictionaryFeatureProvider input({{"x", makeArray({2}, {1, 2})}});

    // With no function named in the configuration, the bundle's default is used: [1, 2] times 10
    // gives [10, 20].
    const MLModel byDefault(bundle);
    EXPECT_EQ(byDefault.functionName(), "enc_10000ms");
    EXPECT_EQ(valuesOf(*outputOf(*byDefault.prediction(input), "y")), (std::vector<double>{10, 20}));

    MLModelConfiguration configuration;
    // A name in the configuration takes precedence over the bundle's default, so the factor is now
    // 5.
    configuration.functionName = "enc_5000ms";
    const MLModel named(bundle, configuration);
    EXPECT_EQ(valuesOf(*outputOf(*named.prediction(input), "y")), (std::vector<double>{5, 10}));

    configuration.functionName = "enc_7000ms";
    try {
        MLModel unknown(bundle, configuration);
        ADD_FAILURE() << "loaded a function the bundle does not have";
    } catch (const MLModelError& error) {
        EXPECT_EQ(error.code(), MLModelError::Code::functionNotFound);
        // The whole message is compared, including the list of functions that do exist, so a
        // change of wording has to be made here too.
        EXPECT_EQ(std::string(error.what()),
                  "The model has no function named \"enc_7000ms\" (its functions: enc_10000ms, enc_5000ms).");
    }
}

TEST(MLModelTest, UnknownOperationFailsTheLoadNamingIt) {
    TemporaryDirectory folder;
    const auto bundle =
        TestBundleWriter(singleFunctionProgram(
                             "tensor<fp32, [1, 2, 8]> x",
                             "            tensor<fp32, [1, 2, 8]> y = make_list(x = x)[name = string(\"c\")];\n", "y"))
            .write(folder.path());
    // The error must come from the constructor. No prediction is made, so an operation that is
    // only looked up when it runs would not be noticed here.
    try {
        MLModel model(bundle);
        ADD_FAILURE() << "loaded a program with an unknown operation";
    } catch (const MLModelError& error) {
        EXPECT_EQ(error.code(), MLModelError::Code::unsupportedOperation);
        // rfind with position 0 matches only at the start, which makes this a prefix test; the
        // text behind the operation's name is left free.
        EXPECT_EQ(std::string(error.what()).rfind("Unsupported ML program operation: make_list", 0), 0u)
            << error.what();
    }
}

// Writes a bundle whose weight reference is then spoiled by `spoil`.
MLModelError loadFailure(const std::function<void(const std::filesystem::path&)>& spoil,
                         const std::string& declared = "tensor<fp32, [4]>", const std::string& offset = "64",
                         const std::string& path = "@model_path/weights/weight.bin") {
    TemporaryDirectory folder;
    TestBundleWriter writer(
        singleFunctionProgram("tensor<fp32, [4]> x",
                              "            " + declared + " w = const()[val = " + declared +
                                  "(BLOBFILE(path = string(\"" + path + "\"), offset = uint64(" + offset +
                                  ")))];\n"
                                  "            tensor<fp32, [4]> y = add(x = x, y = w)[name = string(\"y\")];\n",
                              "y"));
    // No placeholder of the program refers to this weight. It is added so that the file holds one
    // fp32 record of four elements, at offset 64, for the handwritten BLOBFILE reference to point
    // at.
    writer.addWeight("unused", WeightDataType::fp32, {4}, {1, 2, 3, 4});
    const auto bundle = writer.write(folder.path());
    // Runs after the bundle is complete and before it is loaded, so it can alter the finished
    // file.
    spoil(bundle);
    try {
        MLModel model(bundle);
    } catch (const MLModelError& error) {
        return error;
    }
    // Reached only when the load succeeded. The generic code differs from the invalidModel that
    // the caller expects, so an unexpected success shows up as a failed comparison with the text
    // "loaded".
    return MLModelError(MLModelError::Code::generic, "loaded");
}

TEST(MLModelTest, WeightReferencesAreCheckedAtLoad) {
    auto nothing = [](const std::filesystem::path&) {};
    // The record starts at 64 and its data at 64 + 64 = 128, so a file of 100 bytes ends in the
    // middle of the record, before any data.
    auto truncate = [](const std::filesystem::path& bundle) {
        std::filesystem::resize_file(bundle / "weights" / "weight.bin", 100);
    };
    auto breakSentinel = [](const std::filesystem::path& bundle) {
        // Opening with both in and out keeps the existing bytes; with out alone the file would be
        // emptied. Only the first byte of the record at 64, where the sentinel lies, is then
        // overwritten.
        std::fstream file(bundle / "weights" / "weight.bin", std::ios::in | std::ios::out | std::ios::binary);
        file.seekp(64);
        file.put('\0');
    };
    struct Case {
        MLModelError error;
        const char* mentions;
    };
    // The cases vary one thing at a time: where the reference points, what the file holds there,
    // and what the program declares about it. The errors are collected while this vector is built,
    // so each bundle has been written and loaded before the loop starts.
    const std::vector<Case> cases{
        {loadFailure(nothing, "tensor<fp32, [4]>", "4096"), "outside the weight file"},
        {loadFailure(truncate), "outside the weight file"},
        {loadFailure(breakSentinel), "no blob sentinel"},
        {loadFailure(nothing, "tensor<fp16, [4]>"), "holds fp32 data"},
        {loadFailure(nothing, "tensor<fp32, [2]>"), "holds 4 elements"},
        {loadFailure(nothing, "tensor<fp32, [4]>", "64", "@model_path/../weights/weight.bin"),
         "not inside the model bundle"},
        {loadFailure(nothing, "tensor<fp32, [4]>", "64", "/etc/passwd"), "not inside the model bundle"},
    };
    for (const auto& testCase : cases) {
        EXPECT_EQ(testCase.error.code(), MLModelError::Code::invalidModel) << testCase.error.what();
        EXPECT_NE(std::string(testCase.error.what()).find(testCase.mentions), std::string::npos)
            << testCase.error.what();
        // The weight's declaration is the first line of the body and the fourth of the generated
        // program. Text added before the body by singleFunctionProgram would move this number.
        EXPECT_NE(std::string(testCase.error.what()).find("line 4"), std::string::npos) << testCase.error.what();
    }
}

// Weight data that needs no conversion is used in place from the mapping; a
// write into such a tensor stays in this process and never reaches the file.
TEST(MLModelTest, WeightDataUsedInPlaceNeverReachesTheFile) {
    TemporaryDirectory folder;
    const auto bundle = TestBundleWriter(singleFunctionProgram("tensor<fp32, [4]> x", "", "x"))
                            .addWeight("w", WeightDataType::fp32, {4}, {1, 2, 3, 4})
                            .addWeight("q", WeightDataType::int8, {4}, {-1, 0, 1, 2})
                            .write(folder.path());
    const auto path = bundle / "weights" / "weight.bin";
    // Reads the file afresh on each call, so the comparison at the end sees what is stored then
    // and not an earlier copy.
    auto contents = [&] {
        std::ifstream stream(path, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(stream), {});
    };
    const std::string before = contents();
    {
        const auto file = program::WeightFile::open(path);
        // The first record begins at 64 and has a 64-byte header and 16 bytes of fp32 data, ending
        // at 144. The next one starts at the following multiple of 64, which is 192.
        for (const auto& [offset, type] :
             {std::pair{64, program::MilDataType::fp32}, std::pair{192, program::MilDataType::int8}}) {
            const auto blob = file->blob(static_cast<std::uint64_t>(offset));
            program::MilType declared;
            declared.dataType = type;
            declared.shape = {4};
            at::Tensor tensor = program::blobToTensor(blob, declared, file);
            // Equal addresses show that the tensor reads the mapping directly, without a copy.
            EXPECT_EQ(tensor.data_ptr(), static_cast<const void*>(blob.data));
            tensor.fill_(7);
            // Four elements of 7 add up to 28, so the write did take effect in memory and the
            // unchanged file is not merely the result of a lost write.
            EXPECT_EQ(tensor.sum().item<double>(), 28);
        }
    }
    EXPECT_EQ(contents(), before);
}

// Once a program has loaded, the weight file gives back every page that
// holds nothing still read in place; the values stay readable, from the
// file again.
TEST(MLModelTest, WeightFileGivesBackAllButTheRangesStillRead) {
    // Taken from the system because page sizes differ. With 4096-byte pages, count becomes 3 *
    // 4096 / 4 + 100 = 3172 floats, or 12688 bytes: three pages and 400 bytes.
    const auto page = static_cast<std::uint64_t>(::sysconf(_SC_PAGESIZE));
    // A little over three pages of fp32 per blob, so that blobs, their
    // records and the pages share boundaries unevenly.
    const auto count = static_cast<std::int64_t>(3 * page / 4 + 100);
    TemporaryDirectory folder;
    TestBundleWriter writer(singleFunctionProgram("tensor<fp32, [4]> x", "", "x"));
    std::vector<std::vector<double>> values;
    for (const char* name : {"a", "b", "c"}) {
        values.push_back(uniformValues(static_cast<std::size_t>(count), -1, 1, static_cast<std::uint32_t>(*name)));
        // Rounds to what an fp32 blob can hold, so that reading the blobs back can be compared for
        // exact equality.
        for (double& value : values.back()) value = static_cast<float>(value);
        writer.addWeight(name, WeightDataType::fp32, {count}, values.back());
    }
    const auto path = writer.write(folder.path()) / "weights" / "weight.bin";
    const auto file = program::WeightFile::open(path);
    std::vector<program::WeightFile::Blob> blobs;
    // Walks the records by their layout: a 64-byte header, the data, then padding up to a multiple
    // of 64. With 12688 bytes of data the first record ends at 64 + 64 + 12688 = 12816, and the
    // second starts at 12864.
    for (std::uint64_t record = 64; blobs.size() < 3;) {
        blobs.push_back(file->blob(record));
        record = (record + 64 + blobs.back().sizeInBytes + 63) / 64 * 64;
    }
    const auto readBack = [&](std::size_t i) {
        std::vector<double> read(static_cast<std::size_t>(count));
        const auto* data = reinterpret_cast<const float*>(blobs[i].data);
        for (std::size_t j = 0; j < read.size(); ++j) read[j] = data[j];
        return read;
    };
    // Besides checking the values this touches each blob from end to end, which brings its pages
    // into memory. The resident size measured next depends on that.
    for (std::size_t i = 0; i < blobs.size(); ++i) ASSERT_EQ(readBack(i), values[i]);
    const std::int64_t before = mappedResidentKilobytes(path);
    // Three blobs of more than three pages each cover at least nine pages.
    EXPECT_GE(before * 1024, static_cast<std::int64_t>(9 * page));

    file->releaseAllBut({{blobs[1].data, blobs[1].sizeInBytes}});
    // The pages that hold part of the kept blob, and no others.
    const auto begin = reinterpret_cast<std::uintptr_t>(blobs[1].data);
    // The end is rounded up to a page and the start rounded down. With 4096-byte pages the second
    // blob covers bytes 12928 to 25616 of the file, which is pages 3 to 6: 7 - 3 = 4 pages.
    const std::uint64_t keptPages = (begin + blobs[1].sizeInBytes + page - 1) / page - begin / page;
    // Has to be measured before the blobs are read again, since reading a released page brings it
    // back into memory.
    EXPECT_EQ(mappedResidentKilobytes(path) * 1024, static_cast<std::int64_t>(keptPages * page));
    for (std::size_t i = 0; i < blobs.size(); ++i) EXPECT_EQ(readBack(i), values[i]) << "blob " << i;
    // Ranges outside the file keep nothing.
    const std::vector<double> elsewhere(4, 0.0);
    // The vector lies on the heap and not in the mapping, so it protects no page, and the pages
    // that the reads above brought back are released as well.
    file->releaseAllBut({{elsewhere.data(), sizeof(double) * elsewhere.size()}});
    EXPECT_EQ(mappedResidentKilobytes(path), 0);
}

// A range of the mapping read from the file itself gives its bytes and
// brings none of the mapping's pages back; a range outside the file, or one
// the file no longer holds, reads nothing.
TEST(MLModelTest, WeightFileReadsARangeWithoutTheMapping) {
    constexpr std::int64_t count = 5000;
    TemporaryDirectory folder;
    TestBundleWriter writer(singleFunctionProgram("tensor<fp32, [4]> x", "", "x"));
    std::vector<double> values = uniformValues(static_cast<std::size_t>(count), -1, 1, 5);
    // Rounded to fp32 up front, as the later comparison with the floats read back allows no
    // difference.
    for (double& value : values) value = static_cast<float>(value);
    writer.addWeight("a", WeightDataType::fp32, {count}, values);
    const auto path = writer.write(folder.path()) / "weights" / "weight.bin";
    const auto file = program::WeightFile::open(path);
    const program::WeightFile::Blob blob = file->blob(64);
    // An empty list keeps nothing, so the mapping starts with no resident page and anything that
    // appears later must come from the read.
    file->releaseAllBut({});
    ASSERT_EQ(mappedResidentKilobytes(path), 0);

    // Used only to work out addresses. Reading through this pointer would bring a page back and
    // spoil the measurement below.
    const auto* data = reinterpret_cast<const float*>(blob.data);
    std::vector<float> read(100);
    // Value 3000 lies 12000 bytes into the data, or at byte 128 + 12000 = 12128 of the file, so
    // the address has to be turned back into a file offset.
    ASSERT_TRUE(file->read(data + 3000, read.size() * sizeof(float), read.data()));
    for (std::size_t j = 0; j < read.size(); ++j) EXPECT_EQ(read[j], values[3000 + j]) << "value " << j;
    EXPECT_EQ(mappedResidentKilobytes(path), 0);

    // The source is the test's own vector, an address outside the mapping, for which there is no
    // file offset.
    EXPECT_FALSE(file->read(read.data(), sizeof(float), read.data()));
    // Cut to 1024 bytes, the file no longer reaches byte 12128. Touching that page through the
    // mapping would now raise a bus error on POSIX systems, whereas read() reports false.
    std::filesystem::resize_file(path, 1024);
    EXPECT_FALSE(file->read(data + 3000, sizeof(float), read.data()));
}

TEST(MLModelTest, WeightBlobsOfEveryStoredTypeDecode) {
    struct Case {
        const char* type;
        WeightDataType dataType;
        std::vector<double> values;
    };
    // The values sit mostly at the ends of each type's range, where a wrong sign or width shows.
    // Read as signed, for example, the uint32 value 4000000000 would come out as -294967296. The
    // order matters too: the byte checks below expect uint3 first and int4 second.
    const std::vector<Case> cases{
        {"uint3", WeightDataType::uint3, {5, 6, 7}},          {"int4", WeightDataType::int4, {-1, 7, -8}},
        {"uint1", WeightDataType::uint1, {1, 0, 1}},          {"uint2", WeightDataType::uint2, {3, 0, 2}},
        {"uint4", WeightDataType::uint4, {1, 2, 15}},         {"uint6", WeightDataType::uint6, {63, 0, 33}},
        {"int8", WeightDataType::int8, {-128, 0, 127}},       {"uint8", WeightDataType::uint8, {0, 255, 7}},
        {"int16", WeightDataType::int16, {-32768, 5, 32767}}, {"uint16", WeightDataType::uint16, {65535, 0, 1}},
        {"int32", WeightDataType::int32, {-5, 100000, 0}},    {"uint32", WeightDataType::uint32, {4000000000.0, 0, 3}},
        {"fp16", WeightDataType::fp16, {0.5, -2, 65504}},     {"fp32", WeightDataType::fp32, {0.25, -3, 1e10}},
    };
    std::string body = "            string f = const()[val = string(\"fp32\")];\n";
    std::string outputs;
    // Builds a weight, a cast to fp32 and an output for each type, so that all results can be read
    // in one type. The placeholder in the text is the type's name, which is also the name the
    // weight is added under.
    for (const auto& testCase : cases) {
        const std::string name = testCase.type;
        body += "            tensor<" + name + ", [3]> w_" + name + " = const()[val = {{" + name + "}}];\n";
        body += "            tensor<fp32, [3]> y_" + name + " = cast(dtype = f, x = w_" + name +
                ")[name = string(\"c\")];\n";
        outputs += (outputs.empty() ? "y_" : ", y_") + name;
    }
    TestBundleWriter writer(singleFunctionProgram("", body, outputs));
    for (const auto& testCase : cases) writer.addWeight(testCase.type, testCase.dataType, {3}, testCase.values);
    TemporaryDirectory folder;
    const auto bundle = writer.write(folder.path());

    // The first blob, uint3 [5, 6, 7], is packed least significant bit first
    // with 7 unused bits.
    std::ifstream file(bundle / "weights" / "weight.bin", std::ios::binary);
    std::vector<unsigned char> bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    ASSERT_GT(bytes.size(), 130u);
    EXPECT_EQ(bytes[64 + 4], 12); // the uint3 type code
    // Three values of 3 bits use 9 of the 16 bits in two bytes, and the record stores the 7 left
    // over.
    EXPECT_EQ(bytes[64 + 24], 7);
    // 5 fills bits 0 to 2, 6 bits 3 to 5, and 7 starts at bit 6: 5 + 6 * 8 + 3 * 64 = 245 = 0xF5.
    // The top bit of 7 spills into the next byte as 0x01.
    EXPECT_EQ(bytes[128], 0xF5);
    EXPECT_EQ(bytes[129], 0x01);
    // The uint3 data ends at 130, so the next record starts at 192 and its data at 256. The first
    // value takes the low half of the byte: -1 is 0xF and 7 is 0x7, together 0x7F.
    EXPECT_EQ(bytes[192 + 64], 0x7F); // int4 [-1, 7] in the next record's data

    const MLModel model(bundle);
    // The program has no parameters, so an empty dictionary is a complete input.
    const auto result = model.prediction(MLDictionaryFeatureProvider(MLDictionaryFeatureProvider::Dictionary{}));
    for (const auto& testCase : cases) {
        const auto values = valuesOf(*outputOf(*result, std::string("y_") + testCase.type));
        for (std::size_t i = 0; i < values.size(); ++i)
            EXPECT_EQ(values[i], static_cast<float>(testCase.values[i])) << testCase.type << " " << i;
    }
}

// The creator's metadata is read as texts; an entry that is not an object of
// texts leaves it absent without failing the load.
TEST(MLModelTest, CreatorDefinedMetadataIsAMapOfTexts) {
    struct Case {
        std::string json;
        std::optional<std::map<std::string, std::string>> expected;
    };
    // The metadata may be an array holding an object or the bare object. An empty map and an
    // absent one are kept apart: {} gives a map without entries, whereas a number among the
    // values, a text in place of the object or a missing key gives nullopt.
    const std::vector<Case> cases{
        {R"([{"userDefinedMetadata": {"chunk_len": "+6", "name": ""}}])",
         std::map<std::string, std::string>{{"chunk_len", "+6"}, {"name", ""}}},
        {R"({"userDefinedMetadata": {}})", std::map<std::string, std::string>{}},
        {R"([{"userDefinedMetadata": {"chunk_len": 6}}])", std::nullopt},
        {R"([{"userDefinedMetadata": "chunk_len"}])", std::nullopt},
        {R"([{"specificationVersion": 9}])", std::nullopt},
    };
    for (const auto& testCase : cases) {
        TemporaryDirectory folder;
        const auto bundle = TestBundleWriter(singleFunctionProgram("tensor<fp32, [4]> x", "", "x"))
                                .setMetadataJson(testCase.json)
                                .write(folder.path());
        EXPECT_EQ(MLModel(bundle).modelDescription().creatorDefinedMetadata, testCase.expected) << testCase.json;
    }
    TemporaryDirectory folder;
    const auto plain = TestBundleWriter(singleFunctionProgram("tensor<fp32, [4]> x", "", "x")).write(folder.path());
    // A bundle written without setting this metadata gives nullopt too, not an empty map.
    EXPECT_EQ(MLModel(plain).modelDescription().creatorDefinedMetadata, std::nullopt);
}

TEST(MLModelTest, UnreadableBundlesFailWithATypedError) {
    TemporaryDirectory folder;
    // The lambda turns the outcome into a code. If the load succeeded it would return generic,
    // which differs from io and fails the comparison.
    EXPECT_EQ(
        [&] {
            try {
                MLModel model(folder / "Missing.mlmodelc");
            } catch (const MLModelError& error) {
                return error.code();
            }
            return MLModelError::Code::generic;
        }(),
        MLModelError::Code::io);
    // The text is valid JSON, but inputSchema is a number. Unlike the creator's metadata, a schema
    // of the wrong kind stops the load.
    const auto bundle =
        TestBundleWriter(multifunctionProgram).setMetadataJson("[{\"inputSchema\": 5}]").write(folder.path());
    try {
        MLModel model(bundle);
        ADD_FAILURE() << "loaded malformed metadata";
    } catch (const MLModelError& error) {
        EXPECT_EQ(error.code(), MLModelError::Code::invalidModel);
    }
    std::filesystem::remove(bundle / "model.mil");
    // The braces matter: written as a statement, MLModel(bundle) would declare a new variable
    // called bundle instead of building a model from the path.
    EXPECT_THROW(MLModel{bundle}, MLModelError);
}

TEST(MLModelTest, FourThreadsPredictTheSameAsOne) {
    const TwoLayerFixture fixture;
    const MLModel model(fixture.bundle);
    std::vector<std::vector<double>> inputs;
    std::vector<std::vector<double>> expected;
    for (int i = 0; i < 16; ++i) {
        std::vector<double> input;
        // The remainder lies between 0 and 10, so the inputs are whole numbers from -5 to 5; i = 1
        // and j = 2 give 13 % 11 - 5 = -3.
        for (int j = 0; j < 8; ++j) input.push_back((i * 7 + j * 3) % 11 - 5);
        inputs.push_back(input);
        expected.push_back(valuesOf(*outputOf(*predictTwoLayer(model, input), "logits")));
    }
    // Sized in full before the threads start. Each thread writes only to its own row and nothing
    // is resized meanwhile, so the results need no lock.
    std::vector<std::vector<std::vector<double>>> results(4, std::vector<std::vector<double>>(inputs.size()));
    std::vector<std::thread> threads;
    // The index is captured by value because the loop goes on changing t while the threads run.
    // Everything else is captured by reference and has to stay in place until the join.
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&, t] {
            for (int round = 0; round < 5; ++round)
                for (std::size_t i = 0; i < inputs.size(); ++i)
                    results[static_cast<std::size_t>(t)][i] =
                        valuesOf(*outputOf(*predictTwoLayer(model, inputs[i]), "logits"));
        });
    for (auto& thread : threads) thread.join();
    // The values are compared without a tolerance, so predictions sharing one model must not
    // disturb each other in even the last bit.
    for (const auto& perThread : results) EXPECT_EQ(perThread, expected);
}

TEST(MLModelTest, AsynchronousPredictionOutlivesTheModel) {
    const TwoLayerFixture fixture;
    auto model = std::make_unique<MLModel>(fixture.bundle);
    // Computed up front, since the model is gone by the time the pending result is read.
    const auto expected = valuesOf(*outputOf(*predictTwoLayer(*model, sampleInput), "logits"));
    std::future<std::unique_ptr<MLFeatureProvider>> pending;
    {
        const MLDictionaryFeatureProvider input({{"x", makeArray({2, 4}, sampleInput, MLMultiArrayDataType::int32)}});
        // The input provider is destroyed at the end of this block and the model right after it,
        // possibly while the prediction is still running. The pending work therefore has to keep
        // alive whatever it needs of both.
        pending = model->predictionAsync(input);
    }
    model.reset();
    EXPECT_EQ(valuesOf(*outputOf(*pending.get(), "logits")), expected);
}

TEST(IntraOpThreadsTest, ComesFromTheSettingOrTheMachine) {
    setIntraOpThreadCount(2);
    EXPECT_EQ(intraOpThreadCount(), 2);
    EXPECT_EQ(at::get_num_threads(), 2);
    const std::string variable(IntraOpThreads::environmentVariable);
    const char* previous = std::getenv(variable.c_str());
    // Copied at once, because the setenv calls below may invalidate the text that getenv points
    // to. Afterwards previous serves only to tell whether the variable existed.
    const std::string saved = previous ? previous : "";
    ::setenv(variable.c_str(), "3", 1);
    // A count of 0 means that no number is given: the environment variable is read at this call,
    // so each change of the variable has to be followed by another one.
    setIntraOpThreadCount(0);
    EXPECT_EQ(intraOpThreadCount(), 3);
    ::setenv(variable.c_str(), "many", 1);
    setIntraOpThreadCount(0);
    // A text that is not a number falls back to the machine's core count. hardware_concurrency may
    // return 0 when it cannot tell, hence the lower bound of 1.
    EXPECT_EQ(intraOpThreadCount(), static_cast<int>(std::max(1u, std::thread::hardware_concurrency())));
    // An absent variable is removed again rather than set to an empty text, which would leave it
    // defined.
    if (previous) {
        ::setenv(variable.c_str(), saved.c_str(), 1);
    } else {
        ::unsetenv(variable.c_str());
    }
    // Comes after the variable is restored, so that later tests run with the count the original
    // environment gives.
    setIntraOpThreadCount(0);
}

// Windows decoded side by side share the kernel threads: a thread limited
// to its share starts kernels with that many threads, others keep the
// whole setting.
TEST(IntraOpThreadsTest, AThreadLimitedToItsShareKeepsTheShareToItself) {
    // Four kernel threads split between two sharers give 4 / 2 = 2 each. Split between nine, the
    // division gives 0, which is raised to 1.
    setIntraOpThreadCount(4);
    int limited = 0, tooMany = 0, other = 0;
    // Each limit is set in a thread of its own, so it ends with that thread and leaves the thread
    // running the tests unlimited. Joining at once means that the local result is complete before
    // it is read.
    std::thread([&] {
        limitThisThreadToShare(2);
        limited = at::get_num_threads();
    }).join();
    std::thread([&] {
        limitThisThreadToShare(9);
        tooMany = at::get_num_threads();
    }).join();
    std::thread([&] { other = at::get_num_threads(); }).join();
    EXPECT_EQ(limited, 2);
    EXPECT_EQ(tooMany, 1);
    EXPECT_EQ(other, 4);
    setIntraOpThreadCount(0);
}

// Predictions that could run side by side run one after another only when
// side by side each would start a team of threads.
TEST(IntraOpThreadsTest, PredictionsRunOnTheCallersThreadOnlyWithMoreKernelThreadsThanSharers) {
    struct Case {
        int kernelThreads;
        int sharers;
        bool callersThread;
    };
    // The answer is true exactly when there are more kernel threads than sharers. With 4 and 4
    // each sharer has one thread and starts no team; with 4 and 3 one thread is left over. Zero
    // sharers is accepted as well, and 2 > 0 gives true.
    for (const Case& c : {Case{1, 1, false}, Case{1, 4, false}, Case{4, 4, false}, Case{3, 4, false},
                          Case{4, 3, true}, Case{8, 4, true}, Case{2, 0, true}}) {
        SCOPED_TRACE(std::to_string(c.kernelThreads) + " threads, " + std::to_string(c.sharers) + " sharers");
        setIntraOpThreadCount(c.kernelThreads);
        EXPECT_EQ(predictionsRunBestOnTheCallersThread(c.sharers), c.callersThread);
    }
    setIntraOpThreadCount(0);
}

TEST(IntraOpThreadsTest, FreeCoresAreBetweenOneAndTheMachinesCores) {
    // The number of free cores depends on what else the machine is doing, so only its bounds can
    // be checked. It is at least 1 even on a fully busy machine.
    const int free = freeCoreCount();
    EXPECT_GE(free, 1);
    EXPECT_LE(free, static_cast<int>(std::max(1u, std::thread::hardware_concurrency())));
    // Counted at another moment, so only within the same bounds.
    const int threads = defaultKernelThreadCount();
    EXPECT_GE(threads, 1);
    EXPECT_LE(threads, static_cast<int>(std::max(1u, std::thread::hardware_concurrency())));
}

// A quarter of the machine's cores (at least one) stays free of kernel
// threads, and there is always one.
TEST(IntraOpThreadsTest, KernelThreadsLeaveAQuarterOfTheCoresFree) {
    // The quarter is taken of all cores, rounded down but at least 1, and subtracted from the free
    // ones. With 7 free of 15 that is 7 - 3 = 4; with 2 of 2 it is 2 - 1 = 1. With 1 free of 8 the
    // difference is 1 - 2 = -1, which is raised to 1.
    const struct {
        int freeCores;
        int cores;
        int threads;
    } cases[] = {{15, 15, 12}, {7, 15, 4}, {8, 8, 6}, {1, 8, 1}, {4, 4, 3}, {2, 2, 1}, {1, 1, 1}, {64, 64, 48}};
    for (const auto& c : cases)
        EXPECT_EQ(kernelThreadsLeavingHeadroom(c.freeCores, c.cores), c.threads)
            << c.freeCores << " free of " << c.cores;
}

} // namespace
} // namespace platform::coreml
