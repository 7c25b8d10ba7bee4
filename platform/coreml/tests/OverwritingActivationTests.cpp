// An activation may write its result over its input where nothing reads or
// holds that input afterwards. Wherever something still does (a later
// reader, the function's output, another view of the same memory, the
// caller's input array, a constant of the model), the values must come out
// as if every step had its own result.

#include "OperationTestSupport.h"

#include <gtest/gtest.h>

#include <cmath>

namespace platform::coreml {
namespace {

using namespace testsupport;

// Reference value in double precision, computed apart from the model. The silu cases build on it
// too, as x * sigmoidOf(x).
double sigmoidOf(double value) {
    return 1.0 / (1.0 + std::exp(-value));
}

// One small program and the values it must give. The names in outputs and the functions in
// expected pair up by position, so both need the same count and order.
struct OverwriteCase {
    std::string title;
    std::string body; // reads x [2, 3] and the constant c [2, 3]
    // Comma-separated names. The string goes into the program as it stands and is split again
    // below to look up the results.
    std::string outputs;
    // Each output from the input and the constant, element by element.
    std::vector<std::function<double(double x, double c)>> expected;
};

// Runs each program twice on one model and compares every output with plain arithmetic. Only
// values are checked, so the test passes whether or not an activation reused its input's memory.
TEST(OverwritingActivationTest, ValuesStillHeldElsewhereAreNotOverwritten) {
    const std::vector<double> xs{-2.0, -0.5, 0.0, 0.25, 1.0, 3.0};
    const at::Tensor c = floats({0.5, -1.0, 2.0, -3.0, 0.75, 1.5}, {2, 3});
    // The sums x + c are -1.5, -1.5, 2, -2.75, 1.75 and 4.5. Having both signs matters for relu,
    // which clips three of them and passes the other three.
    const std::vector<double> cs = doubles(c);
    // Shared first step of most cases. It makes a an intermediate result, neither the caller's
    // array nor a constant, so only its other readers decide whether it may be overwritten.
    const std::string a = line("tensor<fp32, [2, 3]> a = add(x = x, y = c)[name = string(\"a\")];");
    // Transposed views are dense but not contiguous.
    const auto transposed = [](const std::string& name, const std::string& shape, const std::string& input) {
        // Swapping two axes is its own inverse. Cases that transpose a to [3, 2] therefore
        // transpose the result back, which restores the element order that the flat comparison
        // with xs and cs relies on.
        return line("tensor<fp32, " + shape + "> " + name + " = transpose(perm = tensor<int32, [2]>([1, 0]), x = " +
                    input + ")[name = string(\"" + name + "\")];");
    };
    // A wrong overwrite has to change a number to be noticed, so several cases add the
    // activation's input to its result. For x + c = 2 the sum is about 0.881 + 2 = 2.881; had
    // sigmoid written over a, it would be 0.881 + 0.881 = 1.762.
    const std::vector<OverwriteCase> cases{
        {"a value nothing else reads",
         a + line("tensor<fp32, [2, 3]> y = sigmoid(x = a)[name = string(\"y\")];"),
         "y",
         {[](double x, double c) { return sigmoidOf(x + c); }}},
        {"a value read again after the activation",
         a + line("tensor<fp32, [2, 3]> s = sigmoid(x = a)[name = string(\"s\")];") +
             line("tensor<fp32, [2, 3]> y = add(x = s, y = a)[name = string(\"y\")];"),
         "y",
         {[](double x, double c) { return sigmoidOf(x + c) + x + c; }}},
        {"a value that is also an output",
         a + line("tensor<fp32, [2, 3]> y = sigmoid(x = a)[name = string(\"y\")];"),
         "y, a",
         {[](double x, double c) { return sigmoidOf(x + c); }, [](double x, double c) { return x + c; }}},
        {"a view of a value read again afterwards",
         a + line("tensor<fp32, [6]> v = reshape(shape = tensor<int32, [1]>([6]), x = a)[name = string(\"v\")];") +
             line("tensor<fp32, [6]> s = sigmoid(x = v)[name = string(\"s\")];") +
             line("tensor<fp32, [2, 3]> r = reshape(shape = tensor<int32, [2]>([2, 3]), x = s)[name = string(\"r\")];") +
             line("tensor<fp32, [2, 3]> y = add(x = r, y = a)[name = string(\"y\")];"),
         "y",
         {[](double x, double c) { return sigmoidOf(x + c) + x + c; }}},
        {"the caller's input",
         line("tensor<fp32, [2, 3]> y = sigmoid(x = x)[name = string(\"y\")];"),
         "y",
         {[](double x, double) { return sigmoidOf(x); }}},
        {"a view of the caller's input",
         line("tensor<fp32, [6]> v = reshape(shape = tensor<int32, [1]>([6]), x = x)[name = string(\"v\")];") +
             line("tensor<fp32, [6]> s = silu(x = v)[name = string(\"s\")];") +
             line("tensor<fp32, [2, 3]> y = reshape(shape = tensor<int32, [2]>([2, 3]), x = s)[name = string(\"y\")];"),
         "y",
         {[](double x, double) { return x * sigmoidOf(x); }}},
        {"a constant of the model",
         line("tensor<fp32, [2, 3]> s = sigmoid(x = c)[name = string(\"s\")];") +
             line("tensor<fp32, [2, 3]> y = add(x = s, y = x)[name = string(\"y\")];"),
         "y",
         {[](double x, double c) { return sigmoidOf(c) + x; }}},
        {"a transposed view",
         a + transposed("t", "[3, 2]", "a") + line("tensor<fp32, [3, 2]> s = silu(x = t)[name = string(\"s\")];") +
             transposed("y", "[2, 3]", "s"),
         "y",
         {[](double x, double c) { return (x + c) * sigmoidOf(x + c); }}},
        {"a transposed view read again afterwards",
         a + transposed("t", "[3, 2]", "a") + line("tensor<fp32, [3, 2]> s = sigmoid(x = t)[name = string(\"s\")];") +
             line("tensor<fp32, [3, 2]> u = add(x = s, y = t)[name = string(\"u\")];") + transposed("y", "[2, 3]", "u"),
         "y",
         {[](double x, double c) { return sigmoidOf(x + c) + x + c; }}},
        {"a chain of activations, each over the last",
         a + line("tensor<fp32, [2, 3]> r = relu(x = a)[name = string(\"r\")];") +
             line("tensor<fp32, [2, 3]> s = silu(x = r)[name = string(\"s\")];") +
             line("tensor<fp32, [2, 3]> y = sigmoid(x = s)[name = string(\"y\")];"),
         "y",
         {[](double x, double c) {
             // For x + c = -1.5, relu gives 0, silu keeps 0 and sigmoid gives 0.5. For 2 the steps
             // give 2, about 1.762 and about 0.853.
             const double r = std::max(0.0, x + c);
             return sigmoidOf(r * sigmoidOf(r));
         }}},
    };
    for (const OverwriteCase& testCase : cases) {
        SCOPED_TRACE(testCase.title);
        // Declared before the model, so the directory is destroyed after it. Each case gets its
        // own.
        platform::testing::TemporaryDirectory folder;
        const auto bundle = testing::TestBundleWriter(singleFunctionProgram("tensor<fp32, [2, 3]> x",
                                                                            constant("c", c) + testCase.body,
                                                                            testCase.outputs, "ios18"))
                                .write(folder.path());
        // Must stay outside the round loop: both predictions have to share one instance for a
        // damaged constant to carry over.
        const MLModel model(bundle);
        const auto input = makeArray({2, 3}, xs);
        std::vector<std::string> names;
        std::stringstream list(testCase.outputs);
        // Drops the blank after a comma, so "y, a" yields "y" and "a".
        for (std::string name; std::getline(list, name, ',');) names.push_back(name.substr(name.find_first_not_of(' ')));
        // Twice: a constant overwritten by the first prediction would show
        // in the second.
        for (int round = 0; round < 2; ++round) {
            MLDictionaryFeatureProvider::Dictionary features;
            features.emplace("x", MLFeatureValue(input));
            const auto result = model.prediction(MLDictionaryFeatureProvider(features));
            for (std::size_t o = 0; o < names.size(); ++o) {
                const std::vector<double> values = valuesOf(*outputOf(*result, names[o]));
                // Guards the indexing below. A failure here leaves the whole test, so later cases
                // don't run.
                ASSERT_EQ(values.size(), xs.size());
                for (std::size_t i = 0; i < xs.size(); ++i)
                    EXPECT_NEAR(values[i], testCase.expected[o](xs[i], cs[i]), 1e-5)
                        << names[o] << "[" << i << "], prediction " << round + 1;
            }
            // Exact comparison works because every number in xs is representable in binary
            // floating point without rounding.
            EXPECT_EQ(valuesOf(*input), xs) << "the caller's input changed";
        }
    }
}

} // namespace
} // namespace platform::coreml
