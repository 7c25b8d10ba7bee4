// A package's model file read as the protobuf rules ask: fields a reader
// does not know are skipped wherever they stand.

#include "ModelTestSupport.h"
#include "PackageTestSupport.h"

#include "platform/coreml/MLModelError.h"
#include "platform/coreml/MLState.h"
#include "platform/coreml/testing/CompilerScratchFolder.h"
#include "platform/coreml/testing/TestPackageWriter.h"
#include "platform/testing/TemporaryDirectory.h"

#include <gtest/gtest.h>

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

TestPackageWriter describedPackage(const std::string& text = describedProgram) {
    TestPackageWriter writer(text);
    writer.addWeight("w", WeightDataType::fp16, {2, 3}, std::vector<double>(6, 1.5));
    return writer;
}

const std::vector<double> xValues = {-1, -0.5, 0, 0.5, 1, 1.5};

Inputs describedInputs() {
    return {{"x", {2, 3}, xValues}, {"n", {1}, {7}}};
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

} // namespace
} // namespace platform::coreml
