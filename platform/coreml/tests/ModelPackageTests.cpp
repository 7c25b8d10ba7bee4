// Compiling model packages into bundles: the compiled bundle predicts like
// the same program written directly, immediate values survive the trip, and
// malformed packages fail with a typed error and leave nothing behind.

#include "ModelTestSupport.h"
#include "PackageTestSupport.h"

#include "platform/coreml/MLModelError.h"
#include "platform/coreml/MLState.h"
#include "platform/coreml/program/MilParser.h"
#include "platform/coreml/testing/CompilerScratchFolder.h"
#include "platform/coreml/testing/ProtobufWriter.h"
#include "platform/coreml/testing/TestBundleWriter.h"
#include "platform/coreml/testing/TestPackageWriter.h"
#include "platform/testing/TemporaryDirectory.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <random>

namespace platform::coreml {
namespace {

namespace fs = std::filesystem;
using namespace testsupport;
using namespace packagetest;
using platform::coreml::testing::CompilerScratchFolder;
using platform::coreml::testing::ProtobufWriter;
using platform::coreml::testing::TestBundleWriter;
using platform::coreml::testing::TestPackageWriter;
using platform::coreml::testing::WeightDataType;
using platform::testing::TemporaryDirectory;

// Every file below `folder` with its contents.
std::map<std::string, std::string> snapshot(const fs::path& folder) {
    // Keys are paths relative to `folder`, so two snapshots of one tree compare with plain ==. A
    // directory gets the entry "/", which makes an added or removed empty directory show up too,
    // not just changed files.
    std::map<std::string, std::string> files;
    for (const auto& entry : fs::recursive_directory_iterator(folder))
        files[fs::relative(entry.path(), folder).string()] = entry.is_regular_file() ? readFile(entry.path()) : "/";
    return files;
}

// One program that is written twice, as a package to compile and as a bundle to load directly, and
// then has to behave the same from both. The test loops over `functions`, and within each over
// `predictions`.
struct RoundTripCase {
    std::string name;
    std::string packageText;
    std::string bundleText; // empty: the package's
    // Gets both writers and must give them matching weights, default function and shapes, because
    // a difference here would look like a compiler fault. It may be null when the program text is
    // all there is.
    std::function<void(TestPackageWriter&, TestBundleWriter&)> configure;
    std::vector<std::optional<std::string>> functions; // nothing: the default
    // Run in order, sharing one state within a function. The first has to succeed; a later one may
    // be refused, as long as both models refuse it with the same text.
    std::vector<Inputs> predictions;
    // Set this when the program takes a state. Otherwise no makeState call is made and the
    // predictions get a null state.
    bool stateful = false;
};

// The bundle's side of the enumerated shapes case. It has to list the same shapes as the
// setEnumeratedShapes call there: [1, 4] as the default, with [1, 4] and [1, 16] allowed.
const std::string enumeratedIdsAttribute =
    "[FlexibleShapeInformation = tuple<tuple<string, dict<string, tensor<int32, [?]>>>, tuple<string, dict<string, "
    "dict<string, tensor<int32, [?]>>>>>(((\"DefaultShapes\", {{\"ids\", [1, 4]}}), (\"EnumeratedShapes\", "
    "{{\"a\", {{\"ids\", [1, 4]}}}, {\"b\", {{\"ids\", [1, 16]}}}})))]";

// Doubles `ids`, whose second dimension is left open. Packages pass empty attributes because their
// limits come from the model description; the directly written bundle has to spell the same limits
// out in the program text.
std::string flexibleProgram(const std::string& attributes) {
    return "program(1.3)\n{\n    func main<ios18>(tensor<fp32, [1, ?]> ids) " + attributes + " {\n" +
           line("tensor<fp32, [1, ?]> y = mul(x = ids, y = fp32(0x1p+1))[name = string(\"y\")];") +
           "        } -> (y);\n}\n";
}

// Repeats the seven steps from -3 to 3, times `scale`. For example, sequence(8, 0.5) is -1.5, -1,
// -0.5, 0, 0.5, 1, 1.5, -1.5. With the scales used here the values are small multiples of a
// quarter, which fp16 holds exactly.
std::vector<double> sequence(std::size_t count, double scale) {
    std::vector<double> values(count);
    for (std::size_t i = 0; i < count; ++i) values[i] = scale * (static_cast<double>(i % 7) - 3);
    return values;
}

// Each case covers one way a program can carry data through the compiler: stored weights,
// immediates, nested blocks, several functions, state and flexible shapes. An empty bundle text
// means that both writers start from the same program.
std::vector<RoundTripCase> roundTripCases() {
    std::vector<RoundTripCase> cases;
    // The weight goes through {{w}} into the weight file, while the bias [0.5, -1, 3] and the
    // epsilon of about 1e-6 are immediates, so both routes for constants meet in one prediction.
    // Axis -1 normalises over the last dimension, the three columns of h.
    cases.push_back(
        {"linear, layer_norm and gelu with fp16 weights in the weight file",
         singleFunctionProgram(
             "tensor<fp32, [2, 4]> x",
             line("tensor<fp16, [3, 4]> wh = const()[name = string(\"wh\"), val = {{w}}];") +
                 line("tensor<fp32, [3, 4]> w = cast(dtype = string(\"fp32\"), x = wh)[name = string(\"w\")];") +
                 line("tensor<fp32, [3]> b = const()[name = string(\"b\"), val = tensor<fp32, [3]>([0x1p-1, -0x1p+0, "
                      "0x1.8p+1])];") +
                 line("tensor<fp32, [2, 3]> h = linear(bias = b, weight = w, x = x)[name = string(\"h\")];") +
                 line("tensor<int32, [1]> ax = const()[val = tensor<int32, [1]>([-1])];") +
                 line("fp32 eps = const()[val = fp32(0x1.0c6f7ap-20)];") +
                 line("tensor<fp32, [2, 3]> n = layer_norm(axes = ax, epsilon = eps, x = h)[name = string(\"n\")];") +
                 line("tensor<fp32, [2, 3]> y = gelu(x = n)[name = string(\"y\")];"),
             "y"),
         "",
         [](TestPackageWriter& package, TestBundleWriter& bundle) {
             package.addWeight("w", WeightDataType::fp16, {3, 4}, sequence(12, 0.25));
             // Same name, type, shape and numbers as in the package. The weight has to match value
             // for value, since the outcomes are compared as text.
             bundle.addWeight("w", WeightDataType::fp16, {3, 4}, sequence(12, 0.25));
         },
         {std::nullopt},
         {{{"x", {2, 4}, sequence(8, 0.5)}}}});
    // With axis 0, each of the three rows has its own scale and zero point, and a value becomes (q
    // - zero_point) * scale. The last of row 1 is (3 - 3) * 0.125 = 0, and the last of row 2 is
    // (100 + 7) * 0.5 = 53.5. The zero point is an immediate on purpose, next to two operands from
    // the weight file.
    cases.push_back(
        {"an int8 affine-compressed weight with an immediate zero point",
         singleFunctionProgram(
             "tensor<fp32, [2, 4]> x",
             line("tensor<fp16, [3, 4]> wq = constexpr_affine_dequantize()[axis = int32(0), name = string(\"wq\"), "
                  "quantized_data = {{q}}, scale = {{s}}, zero_point = tensor<int8, [3]>([0, 3, -7])];") +
                 line("tensor<fp32, [3, 4]> w = cast(dtype = string(\"fp32\"), x = wq)[name = string(\"w\")];") +
                 line("tensor<fp32, [2, 3]> y = linear(weight = w, x = x)[name = string(\"y\")];"),
             "y"),
         "",
         [](TestPackageWriter& package, TestBundleWriter& bundle) {
             // Includes -128 and 127, the two ends of int8, so a sign or width slip on the way
             // into the weight file changes the prediction.
             const std::vector<double> q{-128, -5, 0, 7, 127, 1, 2, 3, -1, -2, -3, 100};
             package.addWeight("q", WeightDataType::int8, {3, 4}, q)
                 .addWeight("s", WeightDataType::fp16, {3}, {0.0625, 0.125, 0.5});
             // `q` and `s` are added in the same order as for the package, with the same types.
             bundle.addWeight("q", WeightDataType::int8, {3, 4}, q)
                 .addWeight("s", WeightDataType::fp16, {3}, {0.0625, 0.125, 0.5});
         },
         {std::nullopt},
         {{{"x", {2, 4}, sequence(8, 1)}}}});
    // The two predictions take one branch each. {1, 2, 3} sums to 6, so the flag is true and the
    // result is {2, 4, 6}; {-1, -2, 0.5} sums to -2.5, so two is subtracted, giving {-3, -4,
    // -1.5}. Both blocks define a value called a1, which means names in sibling blocks must stay
    // apart.
    cases.push_back({"a cond block",
                     singleFunctionProgram(
                         "tensor<fp32, [3]> v",
                         line("fp32 total = reduce_sum(x = v)[name = string(\"total\")];") +
                             line("bool flag = greater(x = total, y = fp32(0x0p+0))[name = string(\"flag\")];") +
                             line("fp32 two = const()[val = fp32(0x1p+1)];") +
                             line("tensor<fp32, [3]> y = cond(pred = flag)[name = string(\"y\")]") + line("{", 16) +
                             line("tensor<fp32, [3]> a1 = mul(x = v, y = two)[name = string(\"a1\")];", 20) +
                             line("} -> (a1)", 16) + line("{", 16) +
                             line("tensor<fp32, [3]> a1 = sub(x = v, y = two)[name = string(\"b1\")];", 20) +
                             line("} -> (a1);", 16),
                         "y"),
                     "",
                     nullptr,
                     {std::nullopt},
                     {{{"v", {3}, {1, 2, 3}}}, {{"v", {3}, {-1, -2, 0.5}}}}});
    // Starting from {1, 2}, the body adds {0.5, -1} while i is below 3, so three rounds give acc =
    // {2.5, -1}. The concat then appends the start, for {2.5, -1, 1, 2}. The loop has two results
    // and two blocks with parameters, and `values` binds two arguments to one name, which a plain
    // one-to-one argument mapping would lose.
    cases.push_back(
        {"a while_loop and a variadic argument",
         singleFunctionProgram(
             "tensor<fp32, [2]> start",
             line("tensor<int32, [1]> zero = const()[val = tensor<int32, [1]>([0])];") +
                 line("tensor<int32, [1]> one = const()[val = tensor<int32, [1]>([1])];") +
                 line("tensor<int32, [1]> limit = const()[val = tensor<int32, [1]>([3])];") +
                 line("tensor<fp32, [2]> delta = const()[val = tensor<fp32, [2]>([0x1p-1, -0x1p+0])];") +
                 line("tensor<int32, [1]> n, tensor<fp32, [2]> acc = while_loop(loop_vars = (zero, start))[name = "
                      "string(\"loop\")]") +
                 line("(tensor<int32, [1]> i, tensor<fp32, [2]> a) {", 16) +
                 line("tensor<bool, [1]> go = less(x = i, y = limit)[name = string(\"go\")];", 20) +
                 line("} -> (go)", 16) + line("(tensor<int32, [1]> i, tensor<fp32, [2]> a) {", 16) +
                 line("tensor<fp32, [2]> a2 = add(x = a, y = delta)[name = string(\"a2\")];", 20) +
                 line("tensor<int32, [1]> i2 = add(x = i, y = one)[name = string(\"i2\")];", 20) +
                 line("} -> (i2, a2);", 16) + line("int32 axis = const()[val = int32(0)];") +
                 line("bool interleave = const()[val = bool(false)];") +
                 line("tensor<fp32, [4]> y = concat(axis = axis, interleave = interleave, values = (acc, "
                      "start))[name = string(\"y\")];"),
             "y"),
         "",
         nullptr,
         {std::nullopt},
         {{{"start", {2}, {1, 2}}}}});
    // The functions stand in the text as twice, then shift, which is not their sorted order. For
    // {1.5, -4}, twice gives {3, -8} and shift gives {2.5, -3}, so picking the wrong function
    // can't go unnoticed.
    cases.push_back({"two functions and a default function",
                     "program(1.3)\n{\n    func twice<ios18>(tensor<fp32, [2]> x) {\n" +
                         line("tensor<fp32, [2]> y = mul(x = x, y = fp32(0x1p+1))[name = string(\"y\")];") +
                         "        } -> (y);\n    func shift<ios18>(tensor<fp32, [2]> x) {\n" +
                         line("tensor<fp32, [2]> y = add(x = x, y = fp32(0x1p+0))[name = string(\"y\")];") +
                         "        } -> (y);\n}\n",
                     "",
                     [](TestPackageWriter& package, TestBundleWriter& bundle) {
                         package.setDefaultFunctionName("shift");
                         // Without this the two models could disagree on what the unnamed function
                         // in the list below stands for.
                         bundle.setDefaultFunctionName("shift");
                     },
                     {std::nullopt, "twice", "shift"},
                     {{{"x", {2}, {1.5, -4}}}}});
    // The outputs are running totals, so the order of the predictions matters: {1, 2}, then {1.5,
    // -6}, then {4.5, -3}. A write_state lost in compilation shows from the second prediction on.
    cases.push_back({"a state read and written",
                     "program(1.3)\n{\n    func main<ios18>(state<tensor<fp16, [2]>> total, tensor<fp32, [2]> x) {\n" +
                         line("tensor<fp16, [2]> before = read_state(input = total)[name = string(\"before\")];") +
                         line("tensor<fp16, [2]> xh = cast(dtype = string(\"fp16\"), x = x)[name = string(\"xh\")];") +
                         line("tensor<fp16, [2]> sum = add(x = before, y = xh)[name = string(\"sum\")];") +
                         line("write_state(data = sum, input = total)[name = string(\"write\")];") +
                         line("tensor<fp32, [2]> y = cast(dtype = string(\"fp32\"), x = sum)[name = string(\"y\")];") +
                         "        } -> (y);\n}\n",
                     "",
                     nullptr,
                     {std::nullopt},
                     {{{"x", {2}, {1, 2}}}, {{"x", {2}, {0.5, -8}}}, {{"x", {2}, {3, 3}}}},
                     true});
    // The range allows 2 to 8 columns. Lengths 4 and 8 fit, while 9 and 1 lie just outside at
    // either end, so those two check that the compiled limits are the same and are refused in the
    // same words.
    cases.push_back({"a flexible input with a range",
                     flexibleProgram(""),
                     flexibleProgram(rangeAttribute),
                     [](TestPackageWriter& package, TestBundleWriter& bundle) {
                         package.setShapeRange("ids", {{1, 1}, {2, 8}}, {1, 4});
                         // Described from the program: the default shape.
                         bundle.setMetadataJson("[{\"specificationVersion\": 9}]");
                     },
                     {std::nullopt},
                     {{{"ids", {1, 4}, sequence(4, 1)}},
                      {{"ids", {1, 8}, sequence(8, 1)}},
                      {{"ids", {1, 9}, sequence(9, 1)}},
                      {{"ids", {1, 1}, {1}}}}});
    // Sixteen columns is a listed shape. Eight lies between the two listed lengths but is not
    // itself listed, so it tells an enumeration from a range that merely spans 4 to 16.
    cases.push_back({"a flexible input with enumerated shapes",
                     flexibleProgram(""),
                     flexibleProgram(enumeratedIdsAttribute),
                     [](TestPackageWriter& package, TestBundleWriter& bundle) {
                         package.setEnumeratedShapes("ids", {{1, 4}, {1, 16}}, {1, 4});
                         bundle.setMetadataJson("[{\"specificationVersion\": 9}]");
                     },
                     {std::nullopt},
                     {{{"ids", {1, 16}, sequence(16, 1)}}, {{"ids", {1, 8}, sequence(8, 1)}}}});
    return cases;
}

// Walks only `direct`: once the sizes agree and each of its names is found in `compiled`, the two
// key sets are equal. A failed ASSERT leaves this helper but not the calling test, which goes on
// to its other checks.
void expectSameFeatures(const std::map<std::string, MLFeatureDescription, std::less<>>& compiled,
                        const std::map<std::string, MLFeatureDescription, std::less<>>& direct) {
    ASSERT_EQ(compiled.size(), direct.size());
    for (const auto& [name, feature] : direct) {
        // Comes before the at() calls below, so a missing name is reported as a failed check and
        // not as an std::out_of_range that ends the test.
        ASSERT_EQ(compiled.count(name), 1u) << name;
        EXPECT_EQ(compiled.at(name).type, feature.type) << name;
        EXPECT_EQ(compiled.at(name).multiArrayConstraint.shape, feature.multiArrayConstraint.shape) << name;
        EXPECT_EQ(compiled.at(name).multiArrayConstraint.dataType, feature.multiArrayConstraint.dataType) << name;
    }
}

// The bundle written directly serves as the reference, so no expected numbers are stored here. For
// each case the test compiles the package, checks the files it got, then loads both models once
// per function and compares descriptions and outcomes.
TEST(ModelPackageTest, CompiledPackagesPredictLikeTheSameProgramWrittenAsABundle) {
    CompilerScratchFolder scratch; // a failed check leaves no bundle in the real one
    for (const RoundTripCase& testCase : roundTripCases()) {
        SCOPED_TRACE(testCase.name);
        TemporaryDirectory folder;
        TestPackageWriter package(testCase.packageText);
        TestBundleWriter direct(testCase.bundleText.empty() ? testCase.packageText : testCase.bundleText);
        if (testCase.configure) testCase.configure(package, direct);
        const fs::path packagePath = package.write(folder.path(), "Tiny");
        // Taken before compiling and compared straight after, as compiling may only read the
        // package.
        const auto before = snapshot(packagePath);
        const fs::path compiled = MLModel::compileModel(packagePath);
        EXPECT_EQ(snapshot(packagePath), before) << "the package changed";
        // The bundle takes its name from the package's stem, here "Tiny".
        EXPECT_EQ(compiled.filename(), "Tiny.mlmodelc");
        // The folder around the bundle must be open to its owner alone. The mask drops the
        // set-user, set-group and sticky bits, which may differ by platform and don't matter here.
        EXPECT_EQ(fs::status(compiled.parent_path()).permissions() & fs::perms::all, fs::perms::owner_all);
        EXPECT_TRUE(fs::is_regular_file(compiled / "coremldata.bin"));
        const fs::path directPath = direct.write(folder.path(), "Direct");
        // Functions are a map in a package, so they come out sorted.
        auto sorted = [](std::vector<std::string> names) {
            // Sorts the lambda's own copy. Only the direct bundle's names need it: they are
            // expected in another order than the compiled ones, as with twice and shift.
            std::sort(names.begin(), names.end());
            return names;
        };
        EXPECT_EQ(MLModel::functionNames(compiled), sorted(MLModel::functionNames(directPath)));
        for (const auto& function : testCase.functions) {
            SCOPED_TRACE(function.value_or("default"));
            MLModelConfiguration configuration;
            // An empty optional leaves the choice to the model, which is how the default function
            // gets tested; a name asks for that function.
            configuration.functionName = function;
            const MLModel fromPackage(compiled, configuration);
            const MLModel fromBundle(directPath, configuration);
            EXPECT_EQ(fromPackage.functionName(), fromBundle.functionName());
            // Output names are compared as an ordered list, which the feature maps below can't do,
            // because a map forgets the order of the outputs.
            EXPECT_EQ(fromPackage.modelDescription().outputNames, fromBundle.modelDescription().outputNames);
            expectSameFeatures(fromPackage.modelDescription().inputDescriptionsByName,
                               fromBundle.modelDescription().inputDescriptionsByName);
            expectSameFeatures(fromPackage.modelDescription().outputDescriptionsByName,
                               fromBundle.modelDescription().outputDescriptionsByName);
            expectSameFeatures(fromPackage.modelDescription().stateDescriptionsByName,
                               fromBundle.modelDescription().stateDescriptionsByName);
            // Each model gets a state of its own. Sharing one would add every input twice and make
            // the two outcomes differ.
            const auto packageState = testCase.stateful ? fromPackage.makeState() : nullptr;
            const auto bundleState = testCase.stateful ? fromBundle.makeState() : nullptr;
            // Refused shapes compare their messages; the first prediction
            // of every case runs.
            for (const Inputs& inputs : testCase.predictions) {
                // Both models see each input once and in the same order, so their states advance
                // in step.
                const std::string expected = outcome(fromBundle, inputs, bundleState.get());
                EXPECT_EQ(outcome(fromPackage, inputs, packageState.get()), expected);
                // The address tells the first input set from the others. Without this check a case
                // in which both models fail alike would pass, since equal error texts compare
                // equal; rfind with position 0 tests for the prefix "error".
                if (&inputs == &testCase.predictions.front()) {
                    EXPECT_EQ(expected.rfind("error", 0), std::string::npos) << expected;
                }
            }
        }
        // Removes the parent and not just the bundle, so that the folder holding it goes as well.
        fs::remove_all(compiled.parent_path());
    }
}

// Follows what a description says into metadata.json, then checks that the loaded model keeps to
// it.
TEST(ModelPackageTest, DescriptionMetadataReachesTheBundle) {
    CompilerScratchFolder scratch; // a failed check leaves no bundle in the real one
    TemporaryDirectory folder;
    TestPackageWriter package(flexibleProgram(""));
    package.setShapeRange("ids", {{1, 1}, {2, -1}}, {1, 4})
        .setAuthor("Velmora tests")
        .setUserDefinedMetadata("com.example.source", "unit test");
    // The added "" ends the path with a separator, so its filename() is empty. The package has to
    // be found and named all the same.
    const fs::path compiled = MLModel::compileModel(package.write(folder.path()) / "");
    const std::string metadata = readFile(compiled / "metadata.json");
    // Looks for fragments of the JSON, so the order of the keys doesn't matter, but the compact
    // spelling without a space after the colon does.
    for (const char* expected : {"\"author\":\"Velmora tests\"", "\"com.example.source\":\"unit test\"",
                                 "\"shapeRange\":\"[[1, 1], [2, -1]]\"", "\"hasShapeFlexibility\":\"1\""})
        EXPECT_NE(metadata.find(expected), std::string::npos) << expected << " in " << metadata;
    const MLModel model(compiled);
    // The default shape has to come through as the description gives it, not as the open [1, ?] of
    // the program.
    EXPECT_EQ(model.modelDescription().inputDescriptionsByName.at("ids").multiArrayConstraint.shape,
              (std::vector<std::int64_t>{1, 4}));
    // An upper bound of -1 means no limit, so 100 columns must run although the default is 4. The
    // nine characters compared reach into the shape, which is enough to tell a prediction from an
    // error without listing a hundred values.
    EXPECT_EQ(outcome(model, {{"ids", {1, 100}, sequence(100, 1)}}).substr(0, 9), "y { 1, 10");
    fs::remove_all(compiled.parent_path());
}

// Prints a value tree for failure messages only; the test itself compares with ==. A scalar prints
// whichever alternative its variant holds, and nested elements are printed by recursion inside
// their own brackets.
std::string describe(const program::MilValue& value) {
    std::string text = "(";
    if (value.kind == program::MilValue::Kind::scalar)
        std::visit([&](const auto& scalar) { text += ::testing::PrintToString(scalar) + " "; }, value.scalar);
    for (const auto& element : value.elements) text += describe(element) + " ";
    return text + ")";
}

// Compiles one program with a constant per literal and parses the printed model.mil again. Both
// texts go through the same parser, so the check is on types and values, and the printer may
// choose another spelling.
TEST(ModelPackageTest, ImmediateValuesOfEveryElementTypePrintAndLoadBack) {
    CompilerScratchFolder scratch; // a failed check leaves no bundle in the real one
    struct Literal {
        std::string type;
        std::string value;
    };
    // Mostly the edges of each type, where a conversion through a narrower or signed type would
    // show. -0x1p-149 is the smallest fp32 step below zero, -0x1.ffcp+15 is -65504, the lowest
    // finite fp16, and 18446744073709551615 does not fit a signed 64-bit integer. Three-bit and
    // six-bit elements don't fill bytes evenly, so packing errors show there.
    const std::vector<Literal> literals = {
        {"tensor<fp32, [3]>", "[0x1.8p+0, -0x1p-149, inf]"},
        {"tensor<fp16, [2, 2]>", "[[0x1p+0, -0x1.ffcp+15], [0x1p-24, 0x0p+0]]"},
        {"tensor<fp64, [2]>", "[0x1.5555555555555p-2, -0x1p+1023]"},
        {"tensor<int8, [3]>", "[-128, 0, 127]"},
        {"tensor<uint8, [3]>", "[0, 128, 255]"},
        {"tensor<int16, [2]>", "[-32768, 32767]"},
        {"tensor<uint16, [2]>", "[0, 65535]"},
        {"tensor<int32, [3]>", "[-2147483648, -1, 2147483647]"},
        {"tensor<uint32, [2]>", "[0, 4294967295]"},
        {"tensor<int64, [2]>", "[-9223372036854775807, 9223372036854775807]"},
        {"tensor<uint64, [2]>", "[0, 18446744073709551615]"},
        {"tensor<bool, [3]>", "[true, false, true]"},
        {"string", "\"a \\\"quoted\\\" word, a back\\\\slash\""},
        {"tensor<int4, [4]>", "[-8, -1, 0, 7]"},
        {"tensor<uint1, [3]>", "[1, 0, 1]"},
        {"tensor<uint2, [3]>", "[3, 0, 2]"},
        {"tensor<uint3, [3]>", "[7, 5, 0]"},
        {"tensor<uint4, [4]>", "[1, 15, 0, 7]"},
        {"tensor<uint6, [3]>", "[63, 1, 32]"},
        {"tensor<bf16, [2]>", "[0x1p+0, -0x1.fep+127]"},
        {"int32", "-5"},
    };
    std::string body;
    // Literal i becomes the constant c<i> and the i-th operation of the function. The comparison
    // loop relies on that order, so nothing may be put in front of these lines.
    for (std::size_t i = 0; i < literals.size(); ++i)
        body += line(literals[i].type + " c" + std::to_string(i) + " = const()[name = string(\"c" + std::to_string(i) +
                     "\"), val = " + literals[i].type + "(" + literals[i].value + ")];");
    // The output uses none of the constants, so they reach the bundle only if the compiler keeps
    // operations that nothing reads. The operation count below checks that.
    body += line("tensor<fp32, [2]> y = mul(x = x, y = fp32(0x1p+1))[name = string(\"y\")];");
    const std::string text = singleFunctionProgram("tensor<fp32, [2]> x", body, "y", "ios18");
    TemporaryDirectory folder;
    const fs::path compiled = MLModel::compileModel(TestPackageWriter(text).write(folder.path()));
    const program::MilProgram original = program::parseMilProgram(text);
    const program::MilProgram printed = program::parseMilProgram(readFile(compiled / "model.mil"));
    // Has to stop the test on failure, since the next line indexes the first function.
    ASSERT_EQ(printed.functions.size(), 1u);
    const auto& operations = printed.functions[0].body.operations;
    ASSERT_EQ(operations.size(), original.functions[0].body.operations.size());
    for (std::size_t i = 0; i < literals.size(); ++i) {
        SCOPED_TRACE(literals[i].type + "(" + literals[i].value + ")");
        // The pointer is used unchecked here because the program text above gives every literal a
        // `val`; the printed side is checked for null first.
        const auto& expected = original.functions[0].body.operations[i].attribute("val")->value;
        const auto* val = operations[i].attribute("val");
        ASSERT_NE(val, nullptr);
        // Types are compared apart from the numbers. A uint4 tensor that came back as uint8 could
        // hold equal numbers and would still be wrong.
        EXPECT_EQ(val->value.type, expected.type);
        EXPECT_TRUE(val->value.value == expected.value)
            << describe(val->value.value) << " != " << describe(expected.value);
    }
    // Parsing alone doesn't show that the runtime accepts these constants, so the bundle is also
    // loaded.
    EXPECT_NO_THROW(MLModel model(compiled));
    fs::remove_all(compiled.parent_path());
}

// The model file of a small package, and a setter that replaces it.
struct PackageUnderTest {
    // Owns the files on disk: `path` and `modelFile` are valid only as long as this object lives.
    // Cases that write a second package put it in here too, so it is cleaned up along with the
    // first.
    TemporaryDirectory folder;
    fs::path path;
    fs::path modelFile;

    explicit PackageUnderTest(TestPackageWriter writer) {
        path = writer.write(folder.path());
        // The place inside the package where the writer puts the model. The cases overwrite this
        // file and leave the manifest and weights as they were.
        modelFile = path / "Data" / "com.apple.CoreML" / "model.mlmodel";
    }
};

// A small program with one stored weight. The cases below edit it by searching for its exact text,
// such as {{w}}, linear( and name = string("wh"), so rewording it means changing them as well.
const std::string tinyProgram =
    singleFunctionProgram("tensor<fp32, [2, 4]> x",
                          line("tensor<fp16, [3, 4]> wh = const()[name = string(\"wh\"), val = {{w}}];") +
                              line("tensor<fp32, [3, 4]> w = cast(dtype = string(\"fp32\"), x = wh)[name = "
                                   "string(\"w\")];") +
                              line("tensor<fp32, [2, 3]> y = linear(weight = w, x = x)[name = string(\"y\")];"),
                          "y");

// Supplies the weight that {{w}} in the text refers to. Cases that replace {{w}} with a path of
// their own use TestPackageWriter directly instead.
TestPackageWriter tinyPackage(const std::string& text = tinyProgram) {
    TestPackageWriter writer(text);
    writer.addWeight("w", WeightDataType::fp16, {3, 4}, sequence(12, 0.5));
    return writer;
}

// The message only has to contain `message`, so a case can name the one telling part. Anything
// thrown that is not an MLModelError passes through and fails the test, as does a compilation that
// succeeds.
void expectRefused(const fs::path& model, MLModelError::Code code, const std::string& message) {
    try {
        const fs::path compiled = MLModel::compileModel(model);
        ADD_FAILURE() << "compiled to " << compiled;
    } catch (const MLModelError& error) {
        EXPECT_EQ(error.code(), code) << error.what();
        EXPECT_NE(std::string(error.what()).find(message), std::string::npos) << error.what();
    }
}

// Each case starts from a package that is whole apart from one fault, so the expected message can
// be put down to that fault alone.
TEST(ModelPackageTest, MalformedPackagesFailNamingTheFaultAndLeaveNothingBehind) {
    struct Case {
        std::string name;
        // Makes the fault and returns the path to compile, which may be another package, a bare
        // model file or a bundle and not the one passed in.
        std::function<fs::path(PackageUnderTest&)> damage;
        MLModelError::Code code;
        std::string message;
    };
    // Replaces the first match only. `from` must occur in the program: otherwise find gives npos
    // and replace throws std::out_of_range.
    auto replaceText = [](const std::string& from, const std::string& to) {
        std::string text = tinyProgram;
        text.replace(text.find(from), from.size(), to);
        return text;
    };
    const std::vector<Case> cases = {
        {"no Manifest.json",
         [](PackageUnderTest& p) {
             fs::remove(p.path / "Manifest.json");
             return p.path;
         },
         MLModelError::Code::invalidModel, "Manifest.json"},
        {"a root item missing from the manifest",
         [](PackageUnderTest& p) {
             std::string manifest = readFile(p.path / "Manifest.json");
             // Changes only the reference to the root, not the item's own identifier, so the
             // reference no longer matches an item.
             const std::string root = "\"rootModelIdentifier\": \"A41B";
             manifest.replace(manifest.find(root), root.size(), "\"rootModelIdentifier\": \"FFFF");
             writeFile(p.path / "Manifest.json", manifest);
             return p.path;
         },
         MLModelError::Code::invalidModel, "root model \"FFFF"},
        {"an item path that leaves the package",
         [](PackageUnderTest& p) {
             std::string manifest = readFile(p.path / "Manifest.json");
             // The item stays in the manifest and only its path changes, climbing out with "..".
             // It is the weights item, so the check can't be limited to the root model's path.
             const std::string item = "\"com.apple.CoreML/weights\"";
             manifest.replace(manifest.find(item), item.size(), "\"../../outside\"");
             writeFile(p.path / "Manifest.json", manifest);
             return p.path;
         },
         MLModelError::Code::invalidModel, "leaves the package"},
        {"a newer file format",
         [](PackageUnderTest& p) {
             std::string manifest = readFile(p.path / "Manifest.json");
             // Seven is the length of "1.0.0" with its quotes, so the replacement keeps the JSON
             // well formed.
             manifest.replace(manifest.find("\"1.0.0\""), 7, "\"2.0.0\"");
             writeFile(p.path / "Manifest.json", manifest);
             return p.path;
         },
         MLModelError::Code::invalidModel, "\"2.0.0\""},
        {"a group wire type",
         [](PackageUnderTest& p) {
             // A protobuf tag is the field number times 8 plus the wire type: 0x13 is 19 = 2 * 8 +
             // 3, field 2 with the start-group type. A valid first field comes before it, so the
             // reader is already under way when it meets the group.
             writeFile(p.modelFile, ProtobufWriter().varint(1, 8).data() + std::string("\x13", 1));
             return p.path;
         },
         MLModelError::Code::invalidModel, "group wire type"},
        {"an eleven-byte varint",
         [](PackageUnderTest& p) {
             // Ten bytes with the continuation bit set and an eleventh to end them. A 64-bit
             // varint takes at most ten bytes, so the reader has to stop counting there and not
             // shift further.
             writeFile(p.modelFile, std::string("\x08") + std::string(10, '\xff') + std::string("\x01", 1));
             return p.path;
         },
         MLModelError::Code::invalidModel, "varint"},
        {"a string with a line break",
         [&](PackageUnderTest& p) {
             // The break is patched into the finished bytes, with "zq" as a marker for the place.
             // Marker and replacement are both two bytes long, so the length prefixes around them
             // stay right and only the string's content is at fault.
             const fs::path other = tinyPackage(replaceText("name = string(\"wh\")", "name = string(\"zq\")"))
                                        .write(p.folder.path(), "Other");
             const fs::path model = other / "Data" / "com.apple.CoreML" / "model.mlmodel";
             std::string bytes = readFile(model);
             bytes.replace(bytes.find("zq"), 2, "z\n");
             writeFile(model, bytes);
             return other;
         },
         MLModelError::Code::invalidModel, "line break"},
        {"types nested deeper than 64",
         [](PackageUnderTest& p) {
             // Built from the inside out, each round wrapping the type so far in another one.
             // Seventy layers go past the limit of 64, which keeps a reader that recurses per
             // layer from running out of stack.
             ProtobufWriter type;
             type.message(1, ProtobufWriter().varint(1, 11));
             for (int depth = 0; depth < 70; ++depth)
                 type = ProtobufWriter().message(
                     2, ProtobufWriter().message(1, type).message(2, ProtobufWriter().message(2, ProtobufWriter())));
             // The rest of the function is kept in shape, with the name "CoreML7" both chosen and
             // present as a block, so the depth of the input's type is what gets reported.
             ProtobufWriter function;
             function.bytes(2, "CoreML7")
                 .message(3, ProtobufWriter().bytes(1, "CoreML7").message(2, ProtobufWriter()))
                 .message(1, ProtobufWriter().bytes(1, "x").message(2, type));
             ProtobufWriter program;
             program.varint(1, 1).message(2, ProtobufWriter().bytes(1, "main").message(2, function));
             writeFile(p.modelFile, ProtobufWriter().varint(1, 8).message(502, program).data());
             return p.path;
         },
         MLModelError::Code::invalidModel, "deeper than 64"},
        {"a neural-network model",
         [](PackageUnderTest& p) {
             // Field 500 is present but empty: the kind of model is told from the field number,
             // without reading its content.
             writeFile(p.modelFile, ProtobufWriter().varint(1, 4).message(500, ProtobufWriter()).data());
             return p.path;
         },
         MLModelError::Code::invalidModel, "The model is a neural network (type field 500), not an ML program"},
        {"an item similarity recommender",
         [](PackageUnderTest& p) {
             writeFile(p.modelFile, ProtobufWriter().varint(1, 4).message(501, ProtobufWriter()).data());
             return p.path;
         },
         MLModelError::Code::invalidModel, "The model is an item similarity recommender (type field 501)"},
        {"only fields of no model type",
         [](PackageUnderTest& p) {
             // Neither field names a kind of model, and unknown fields are skipped, so the reader
             // gets to the end with nothing found. The message must say that and not name a kind.
             writeFile(p.modelFile, ProtobufWriter().varint(1, 8).message(4001, ProtobufWriter()).varint(11, 1).data());
             return p.path;
         },
         MLModelError::Code::invalidModel, "The model file holds no model."},
        {"a Manifest.json linked to one outside the package",
         [](PackageUnderTest& p) {
             // The copy outside names the package's own items, so only the
             // link itself is wrong.
             const fs::path outside = p.folder.path() / "Manifest.json";
             fs::rename(p.path / "Manifest.json", outside);
             fs::create_symlink(outside, p.path / "Manifest.json");
             return p.path;
         },
         MLModelError::Code::invalidModel, "Manifest.json is a link that leaves the package"},
        {"a length prefix past the end",
         [](PackageUnderTest& p) {
             // The prefix 0xff 0x01 reads as 127 + 128 = 255 bytes, but a single byte follows. The
             // length 4 is passed explicitly so that the string takes exactly these bytes.
             writeFile(p.modelFile, ProtobufWriter().varint(1, 8).data() + std::string("\x12\xff\x01\x0a", 4));
             return p.path;
         },
         MLModelError::Code::invalidModel, "past the end"},
        {"a weight path with \"..\"",
         [&](PackageUnderTest& p) {
             // The path begins properly at the model's folder and leaves it only through the
             // second "..", so a check of the prefix alone would let it pass.
             return TestPackageWriter(replaceText("{{w}}", "tensor<fp16, [3, 4]>(BLOBFILE(path = "
                                                           "string(\"@model_path/weights/../../Manifest.json\"), "
                                                           "offset = uint64(64)))"))
                 .write(p.folder.path(), "Other");
         },
         MLModelError::Code::invalidModel, "leaves the model's folder"},
        {"an absolute weight path",
         [&](PackageUnderTest& p) {
             return TestPackageWriter(replaceText("{{w}}", "tensor<fp16, [3, 4]>(BLOBFILE(path = "
                                                           "string(\"/etc/passwd\"), offset = uint64(64)))"))
                 .write(p.folder.path(), "Other");
         },
         MLModelError::Code::invalidModel, "leaves the model's folder"},
        {"an operation the runtime does not know",
         [&](PackageUnderTest& p) {
             // The one case with another error code: the package is well formed, and just the
             // operation is unknown.
             return tinyPackage(replaceText("linear(", "frobnicate(")).write(p.folder.path(), "Other");
         },
         MLModelError::Code::unsupportedOperation, "frobnicate"},
        {"a bare model file that references weights",
         [](PackageUnderTest& p) { return tinyPackage().writeModelFile(p.folder.path()); },
         MLModelError::Code::invalidModel, "no weights folder"},
        {"a compiled bundle",
         [](PackageUnderTest& p) {
             // Written as a proper bundle with its weight, so that being compiled already is the
             // only reason to refuse it.
             return TestBundleWriter(tinyProgram)
                 .addWeight("w", WeightDataType::fp16, {3, 4}, sequence(12, 0.5))
                 .write(p.folder.path());
         },
         MLModelError::Code::invalidModel, "already compiled"},
    };
    for (const Case& testCase : cases) {
        SCOPED_TRACE(testCase.name);
        // A new scratch folder per case, so leftovers are reported under the case that caused
        // them.
        CompilerScratchFolder scratch;
        PackageUnderTest package(tinyPackage());
        expectRefused(testCase.damage(package), testCase.code, testCase.message);
        EXPECT_TRUE(scratch.isEmpty()) << "a compilation left files behind";
    }
}

// Cuts the model file at each length from 0, an empty file, to one byte short of the whole. The
// manifest and weights stay intact.
TEST(ModelPackageTest, EveryTruncationOfAModelFileFailsCleanly) {
    CompilerScratchFolder scratch;
    PackageUnderTest package(tinyPackage());
    const std::string bytes = readFile(package.modelFile);
    for (std::size_t size = 0; size < bytes.size(); ++size) {
        writeFile(package.modelFile, bytes.substr(0, size));
        try {
            // compileModel throws before anything is removed in the expected case. If it does
            // return, the bundle is cleared away first and the failure is then reported with the
            // length that got through.
            fs::remove_all(MLModel::compileModel(package.path).parent_path());
            ADD_FAILURE() << "compiled at " << size << " of " << bytes.size() << " bytes";
        } catch (const MLModelError& error) {
            // A cut inside an operation's name must count as a broken file and not come out as
            // unsupportedOperation for the shortened name.
            EXPECT_EQ(error.code(), MLModelError::Code::invalidModel) << error.what();
        }
    }
    EXPECT_TRUE(scratch.isEmpty());
}

// The counterpart to the refused bare file above: with immediates only, there is nothing a weights
// folder would be needed for, and the bundle must not gain one.
TEST(ModelPackageTest, ABareModelFileWithoutWeightsCompiles) {
    CompilerScratchFolder scratch; // a failed check leaves no bundle in the real one
    TemporaryDirectory folder;
    const std::string text = singleFunctionProgram(
        "tensor<fp32, [2]> x", line("tensor<fp32, [2]> y = mul(x = x, y = fp32(0x1p+1))[name = string(\"y\")];"), "y");
    const fs::path compiled = MLModel::compileModel(TestPackageWriter(text).writeModelFile(folder.path(), "Bare"));
    EXPECT_EQ(compiled.filename(), "Bare.mlmodelc");
    EXPECT_FALSE(fs::exists(compiled / "weights"));
    EXPECT_EQ(outcome(MLModel(compiled), {{"x", {2}, {1, -3}}}), "y { 2 } { 2, -6 }\n");
    fs::remove_all(compiled.parent_path());
}

// Hand-encoded bytes catch a field-number slip that the writer and the
// reader could share.
TEST(ModelPackageTest, HandEncodedModelFileCompiles) {
    CompilerScratchFolder scratch; // a failed check leaves no bundle in the real one
    // Takes two digits and then skips one separator, so the text must be pairs with exactly one
    // space between them. The bound i + 1 < size lets a trailing space through.
    auto hex = [](std::string_view text) {
        std::string bytes;
        for (std::size_t i = 0; i + 1 < text.size(); i += 3)
            bytes += static_cast<char>(std::stoi(std::string(text.substr(i, 2)), nullptr, 16));
        return bytes;
    };
    ProtobufWriter tensorType; // fp32 [1, 4]
    tensorType.raw(hex("08 0B 10 02 1A 04 0A 02 08 01 1A 04 0A 02 08 04 "));
    const std::string valueType = ProtobufWriter().message(1, tensorType).data();
    const std::string scalarFp16 = hex("12 04 0A 02 08 0A 1A 08 0A 06 3A 04 0A 02 00 3C ");
    // A name in field 1 and a type in field 2, the form that the function's input and the
    // operation's output share. The type's length is worked out from its bytes, so it stays right
    // if the type is edited.
    auto named = [&](const std::string& name) {
        return ProtobufWriter().bytes(1, name).raw(hex("12 ") + ProtobufWriter::encodeVarint(valueType.size()) +
                                                   valueType);
    };
    // Protobuf writes a map as repeated messages with the key in field 1 and the value in field 2.
    // That is why the arguments x and y are two entries under the same field number, and the
    // attribute has the same form.
    ProtobufWriter op;
    op.bytes(1, "mul")
        .message(2,
                 ProtobufWriter().bytes(1, "x").message(2, ProtobufWriter().message(1, ProtobufWriter().bytes(1, "x"))))
        .message(2, ProtobufWriter().bytes(1, "y").message(
                        2, ProtobufWriter().message(1, ProtobufWriter().bytes(2, scalarFp16))))
        .message(3, named("y"))
        .message(5, ProtobufWriter().bytes(1, "name").message(
                        2, ProtobufWriter().raw(hex("12 04 0A 02 08 02 1A 07 0A 05 22 03 0A 01 79 "))));
    ProtobufWriter block;
    block.bytes(2, "y").message(3, op);
    ProtobufWriter function;
    function.message(1, named("x"))
        .bytes(2, "CoreML7")
        .message(3, ProtobufWriter().bytes(1, "CoreML7").message(2, block));
    ProtobufWriter program;
    program.varint(1, 1).message(2, ProtobufWriter().bytes(1, "main").message(2, function));
    // B2 1F is the tag of field 502 with a length prefix: 502 * 8 + 2 = 4018, whose low seven bits
    // with the continuation bit give 0xB2 and whose remaining bits give 31 = 0x1F.
    const std::string model = ProtobufWriter().varint(1, 8).data() + hex("B2 1F ") +
                              ProtobufWriter::encodeVarint(program.data().size()) + program.data();
    TemporaryDirectory folder;
    writeFile(folder.path() / "Hand.mlmodel", model);
    const fs::path compiled = MLModel::compileModel(folder.path() / "Hand.mlmodel");
    EXPECT_EQ(outcome(MLModel(compiled), {{"x", {1, 4}, {1, 2, 3, 4}}}), "y { 1, 4 } { 1, 2, 3, 4 }\n");
    fs::remove_all(compiled.parent_path());
}

// Damages the model file in random ways and asks only that compiling either works or throws
// MLModelError. Other exception types aren't caught and fail the test.
TEST(ModelPackageFuzzTest, RandomMutationsOfAPackageEndWithoutCrashOrHang) {
    CompilerScratchFolder scratch;
    PackageUnderTest package(tinyPackage());
    const std::string original = readFile(package.modelFile);
    // The fixed seed makes a failing round come back on the next run.
    std::mt19937 random(47);
    int compiled = 0;
    for (int round = 0; round < 3000; ++round) {
        std::string bytes = original;
        const int edits = 1 + static_cast<int>(random() % 4);
        // Stops early once the bytes are gone, since taking a remainder by a size of zero is
        // undefined. A truncation at position 0 does that.
        for (int edit = 0; edit < edits && !bytes.empty(); ++edit) {
            const std::size_t at = random() % bytes.size();
            switch (random() % 5) {
            case 0:
                bytes[at] = static_cast<char>(random());
                break;
            case 1:
                bytes[at] = static_cast<char>(bytes[at] ^ (1 << (random() % 8)));
                break;
            case 2:
                // May ask for more bytes than are left; erase then stops at the end of the string.
                bytes.erase(at, 1 + random() % 8);
                break;
            case 3:
                bytes.insert(at, std::string(1 + random() % 4, static_cast<char>(random())));
                break;
            case 4:
                // Cuts off the rest, so later edits in this round work on the shorter file.
                bytes.resize(at);
                break;
            }
        }
        writeFile(package.modelFile, bytes);
        try {
            fs::remove_all(MLModel::compileModel(package.path).parent_path());
            // Reached only after the bundle has been removed, so mutations that do no harm leave
            // nothing for the isEmpty check to find.
            ++compiled;
        } catch (const MLModelError&) {
        }
    }
    EXPECT_TRUE(scratch.isEmpty());
    // Only reported, with no least number demanded: how many mutants still compile depends on
    // where the edits happen to fall.
    RecordProperty("compiled", compiled);
}

} // namespace
} // namespace platform::coreml
