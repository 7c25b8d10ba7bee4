// A package's model file read as the protobuf rules ask (fields a reader
// does not know are skipped wherever they stand), and its description held
// to the program it describes: a feature that disagrees with the program is
// refused when compiling, and nothing a description says makes compile,
// load, makeState or a prediction fail with anything but MLModelError.

#include "ModelTestSupport.h"
#include "PackageTestSupport.h"

#include "platform/coreml/MLModelError.h"
#include "platform/coreml/MLState.h"
#include "platform/coreml/testing/CompilerScratchFolder.h"
#include "platform/coreml/testing/TestPackageWriter.h"
#include "platform/testing/TemporaryDirectory.h"

#include <gtest/gtest.h>

#include <functional>
#include <random>
#include <typeinfo>

namespace platform::coreml {
namespace {

namespace fs = std::filesystem;
using namespace testsupport;
using namespace packagetest;
using platform::coreml::testing::CompilerScratchFolder;
using platform::coreml::testing::TestPackageWriter;
using platform::coreml::testing::WeightDataType;
using platform::testing::TemporaryDirectory;

// Adds x to the fp16 state, returns the new total scaled by a stored weight,
// and n plus one.
const std::string describedProgram = R"(program(1.3)
{
    func main<ios18>(state<tensor<fp16, [2, 3]>> memory, tensor<int32, [1]> n, tensor<fp32, [2, 3]> x) {
            tensor<fp16, [2, 3]> w = const()[name = string("w"), val = {{w}}];
            tensor<fp16, [2, 3]> before = read_state(input = memory)[name = string("before")];
            tensor<fp16, [2, 3]> xh = cast(dtype = string("fp16"), x = x)[name = string("xh")];
            tensor<fp16, [2, 3]> sum = add(x = before, y = xh)[name = string("sum")];
            write_state(data = sum, input = memory)[name = string("write")];
            tensor<fp16, [2, 3]> scaled = mul(x = sum, y = w)[name = string("scaled")];
            tensor<fp32, [2, 3]> y = cast(dtype = string("fp32"), x = scaled)[name = string("y")];
            tensor<int32, [1]> m = add(x = n, y = int32(1))[name = string("m")];
        } -> (y, m);
}
)";

// The same with a state whose rows the description decides.
std::string openStateProgram() {
    std::string text = describedProgram;
    for (const std::string from : {"state<tensor<fp16, [2, 3]>> memory", "tensor<fp16, [2, 3]> before"}) {
        std::string to = from;
        to.replace(to.find("[2, 3]"), 6, "[?, 3]");
        text.replace(text.find(from), from.size(), to);
    }
    return text;
}

TestPackageWriter describedPackage(const std::string& text = describedProgram) {
    TestPackageWriter writer(text);
    writer.addWeight("w", WeightDataType::fp16, {2, 3}, std::vector<double>(6, 1.5));
    return writer;
}

const std::vector<double> describedXValues = {-1, -0.5, 0, 0.5, 1, 1.5};

Inputs describedInputs() {
    return {{"x", {2, 3}, describedXValues}, {"n", {1}, {7}}};
}

// Compiles, loads and predicts twice with one state; the bundle's model.mil
// and metadata.json come first, then the outcomes.
std::string compiledAndPredicted(const TestPackageWriter& writer) {
    TemporaryDirectory folder;
    const fs::path compiled = MLModel::compileModel(writer.write(folder.path()));
    std::string text = readFile(compiled / "model.mil") + readFile(compiled / "metadata.json") + "\n";
    {
        const MLModel model(compiled);
        const auto state = model.makeState();
        text += outcome(model, describedInputs(), state.get());
        text += outcome(model, describedInputs(), state.get());
    }
    fs::remove_all(compiled.parent_path());
    return text;
}

TEST(ModelPackageUnknownFieldTest, FieldsNoReaderKnowsAreSkippedWhereverTheyStand) {
    CompilerScratchFolder scratch;
    const TestPackageWriter plain = describedPackage();
    TestPackageWriter extended = describedPackage();
    extended.addUnknownFields();
    ASSERT_NE(extended.modelFileBytes(), plain.modelFileBytes());

    const std::string expected = compiledAndPredicted(plain);
    EXPECT_NE(expected.find("y { 2, 3 } { -1.5, -0.75, 0, 0.75, 1.5, 2.25 }\nm { 1 } { 8 }\n"), std::string::npos)
        << expected;
    EXPECT_EQ(compiledAndPredicted(extended), expected);
    EXPECT_TRUE(scratch.isEmpty());
}

TEST(ModelPackageDescriptionTest, AFeatureDescribedUnlikeTheProgramIsRefusedByName) {
    struct Case {
        std::string name;
        std::function<void(TestPackageWriter&)> describe;
        std::string program = describedProgram;
        std::string refusal; // empty: it compiles
    };
    const auto type = [](const char* feature, MLMultiArrayDataType dataType) {
        return [=](TestPackageWriter& writer) { writer.setFeatureDataType(feature, dataType); };
    };
    const auto shape = [](const char* feature, TestPackageWriter::Dims dims) {
        return [=](TestPackageWriter& writer) { writer.setFeatureShape(feature, dims); };
    };
    const std::vector<Case> cases = {
        {"a state of other rows", shape("memory", {3, 2}), describedProgram,
         "the state \"memory\" the type Float16 [3, 2], but the function main declares tensor<fp16, [2, 3]>"},
        {"a state of another rank", shape("memory", {6}), describedProgram, "the state \"memory\""},
        {"a scalar state for one of rank 1", shape("memory", {1}),
         [] {
             std::string text = describedProgram;
             text.replace(text.find("state<tensor<fp16, [2, 3]>>"), 27, "state<tensor<fp16, []>>");
             return text;
         }(),
         "the state \"memory\""},
        {"a state of another type", type("memory", MLMultiArrayDataType::float32), describedProgram,
         "the state \"memory\" the type Float32 [2, 3]"},
        {"an fp32 input described as Float16", type("x", MLMultiArrayDataType::float16), describedProgram,
         "the input \"x\" the type Float16 [2, 3], but the function main declares tensor<fp32, [2, 3]>"},
        {"an int32 input described as Float32", type("n", MLMultiArrayDataType::float32), describedProgram,
         "the input \"n\""},
        {"an input of other columns", shape("x", {2, 4}), describedProgram, "the input \"x\""},
        {"an input of another rank", shape("x", {6}), describedProgram, "the input \"x\""},
        {"an fp32 output described as Int32", type("y", MLMultiArrayDataType::int32), describedProgram,
         "the output \"y\" the type Int32 [2, 3], but the function main declares tensor<fp32, [2, 3]>"},
        {"an fp32 output described as Double", type("y", MLMultiArrayDataType::float64), describedProgram,
         "the output \"y\""},
        {"an output of another shape", shape("m", {2}), describedProgram, "the output \"m\""},
        // What a converter writes, or leaves open, agrees.
        {"an output without a shape", shape("y", {}), describedProgram, ""},
        {"an open state dimension fixed by the description", shape("memory", {4, 3}), openStateProgram(), ""},
        {"a scalar input described as [1]", shape("n", {1}),
         [] {
             std::string text = describedProgram;
             text.replace(text.find("tensor<int32, [1]> n"), 20, "int32 n");
             return text;
         }(),
         ""},
    };
    for (const Case& testCase : cases) {
        SCOPED_TRACE(testCase.name);
        CompilerScratchFolder scratch;
        TemporaryDirectory folder;
        TestPackageWriter writer = describedPackage(testCase.program);
        testCase.describe(writer);
        const fs::path package = writer.write(folder.path());
        try {
            const fs::path compiled = MLModel::compileModel(package);
            EXPECT_EQ(testCase.refusal, "") << "compiled";
            fs::remove_all(compiled.parent_path());
        } catch (const MLModelError& error) {
            EXPECT_EQ(error.code(), MLModelError::Code::invalidModel) << error.what();
            EXPECT_NE(testCase.refusal, "") << error.what();
            EXPECT_NE(std::string(error.what()).find(testCase.refusal), std::string::npos) << error.what();
        }
        EXPECT_TRUE(scratch.isEmpty());
    }
}

// Random descriptions of a small stateful package, its state fixed or open:
// data types known, unknown and absent, shapes of every rank with sizes from
// nothing to past what any memory holds, flexibility and optional inputs.
// Whatever compiles, loads and predicts must give the program's own values;
// everything else ends in MLModelError.
TEST(ModelPackageDescriptionFuzzTest, RandomDescriptionsEndInModelErrorsOrTheProgramsValues) {
    CompilerScratchFolder scratch;
    std::mt19937 random(148);
    const std::string openProgram = openStateProgram();
    const std::vector<std::int32_t> dataTypes = {0, 65552, 65568, 65600, 131104, 131080, 131073, 0x7FFFFFFF};
    const std::vector<std::int64_t> sizes = {0, 1, 2, 3, 4, 6, std::int64_t{1} << 62};
    auto randomShape = [&] {
        TestPackageWriter::Dims dims(random() % 5);
        for (auto& dim : dims) dim = sizes[random() % sizes.size()];
        return dims;
    };
    // Mostly the declared shape with one size changed, so that many
    // descriptions fit and reach the load, makeState and predictions.
    auto shapeNear = [&](TestPackageWriter::Dims declared) {
        switch (random() % 4) {
        case 0:
            return randomShape();
        case 1:
            declared.push_back(1);
            return declared;
        default:
            declared[random() % declared.size()] = sizes[random() % sizes.size()];
            return declared;
        }
    };
    const std::vector<std::pair<const char*, TestPackageWriter::Dims>> features = {
        {"memory", {2, 3}}, {"n", {1}}, {"x", {2, 3}}, {"y", {2, 3}}, {"m", {1}}};
    int compiled = 0, predicted = 0;
    for (int round = 0; round < 400; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        const bool openState = round % 2 == 1;
        TestPackageWriter writer = describedPackage(openState ? openProgram : describedProgram);
        // The open state's rows are the description's to decide.
        if (openState) writer.setFeatureShape("memory", {sizes[random() % sizes.size()], 3});
        // A few changes a round, so that many descriptions still fit.
        for (std::size_t change = 0, changes = random() % 3; change < changes; ++change) {
            const auto& [feature, declared] = features[random() % features.size()];
            if (random() % 2 == 0)
                writer.setFeatureDataType(feature,
                                          static_cast<MLMultiArrayDataType>(dataTypes[random() % dataTypes.size()]));
            else
                writer.setFeatureShape(feature, shapeNear(declared));
        }
        switch (random() % 8) {
        case 0: {
            std::vector<std::pair<std::int64_t, std::int64_t>> ranges;
            for (std::size_t i = 0, rank = random() % 2 == 0 ? 2 : random() % 4; i < rank; ++i) {
                const std::int64_t lower = sizes[random() % 5];
                ranges.emplace_back(lower, random() % 2 == 0 ? -1 : lower + static_cast<std::int64_t>(random() % 3));
            }
            writer.setShapeRange("x", ranges, shapeNear({2, 3}));
            break;
        }
        case 1:
            writer.setEnumeratedShapes("x", {shapeNear({2, 3}), {2, 3}}, shapeNear({2, 3}));
            break;
        case 2:
            writer.setOptional("n");
            break;
        default:
            break;
        }
        TemporaryDirectory folder;
        const fs::path package = writer.write(folder.path());
        try {
            const fs::path bundle = MLModel::compileModel(package);
            ++compiled;
            struct RemoveBundle {
                fs::path folder;
                ~RemoveBundle() {
                    std::error_code ignored;
                    fs::remove_all(folder, ignored);
                }
            } removeBundle{bundle.parent_path()};
            const MLModel model(bundle);
            const auto state = model.makeState();
            // Inputs as the description shapes them, where an array of that
            // shape is small enough to make.
            Inputs inputs = describedInputs();
            for (Input& input : inputs) {
                const auto& shape =
                    model.modelDescription().inputDescriptionsByName.at(input.name).multiArrayConstraint.shape;
                std::int64_t count = 1;
                for (const auto dim : shape) count = dim > 0 && count <= 64 / dim ? count * dim : (dim == 0 ? 0 : 65);
                if (count == 0 || count > 64) continue;
                input.shape = shape;
                input.values.resize(static_cast<std::size_t>(count), 0.5);
            }
            const auto first = predict(model, inputs, state.get());
            ++predicted;
            if (inputs[0].values == describedXValues) {
                EXPECT_EQ(valuesOf(*outputOf(*first, "y")), (std::vector<double>{-1.5, -0.75, 0, 0.75, 1.5, 2.25}));
            }
            predict(model, inputs, state.get());
        } catch (const MLModelError&) {
        } catch (const std::exception& error) {
            ADD_FAILURE() << typeid(error).name() << ": " << error.what();
        }
    }
    EXPECT_TRUE(scratch.isEmpty());
    // Neither end of the road may be left untried.
    EXPECT_GT(compiled, 40);
    EXPECT_GT(predicted, 20);
    RecordProperty("compiled", compiled);
    RecordProperty("predicted", predicted);
}

} // namespace
} // namespace platform::coreml
