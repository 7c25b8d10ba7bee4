// Each operation run through a real bundle, checked against values worked
// out by hand.

#include "ModelTestSupport.h"

#include "platform/coreml/MLModelError.h"
#include "platform/coreml/testing/TestBundleWriter.h"
#include "platform/testing/TemporaryDirectory.h"

#include <gtest/gtest.h>

#include <cmath>

namespace platform::coreml {
namespace {

using namespace testsupport;
using platform::coreml::testing::TestBundleWriter;
using platform::testing::TemporaryDirectory;

// x = [[1, -2, 3], [-4, 5, -6]] is the input of most cases.
const std::vector<double> xValues{1, -2, 3, -4, 5, -6};
// The parameter list that goes with xValues. The six values fill the shape row by row, so changing
// either means changing the other, and the expected numbers of the cases that use them.
const std::string xInput = "tensor<fp32, [2, 3]> x";

// One named input for a prediction. The name and type have to agree with a parameter in the
// program's input list, and the number of values with the product of the shape.
struct Feed {
    std::string name;
    std::vector<std::int64_t> shape;
    // In flat order, last axis fastest: for shape {2, 3}, index 3 is the first value of the second
    // row, which is -4 in xValues.
    std::vector<double> values;
    // Suits fp32 parameters, so those feeds leave it out; feeds for int32 parameters, such as
    // indices and run-time shapes, name int32 explicitly.
    MLMultiArrayDataType type = MLMultiArrayDataType::float32;
};

// A program together with its inputs and the result it should give. The table fills these members
// by position, so a new member belongs at the end with a default, or the rows have to change with
// it.
struct OperationCase {
    const char* title;
    // The text between the parentheses of main, with a name and a type for each feed.
    std::string inputs;
    // Operation lines, each ending in a newline as line() makes them. They must define a variable
    // called y, because run returns that name from the program.
    std::string body;
    std::vector<Feed> feeds;
    // The exact shape y should have, squeezed and kept axes included: a rank-1 result {2} is not
    // the same as {2, 1}.
    std::vector<std::int64_t> shape;
    // Values of y in flat order. A NaN here marks an element the test leaves unchecked; it does
    // not mean that NaN is required.
    std::vector<double> expected;
    // Last, so that rows can omit it. The reshape case that copies zeros by position passes ios16,
    // since the same operation reads zeros differently from ios17 on.
    std::string opset = "ios17";
};

// Writes, loads and predicts in one call, and lets an error from any of these steps pass to the
// caller. One test takes such an error for a failure, another expects it, so nothing is caught
// here. The result is read after the local model and folder are gone.
std::unique_ptr<MLFeatureProvider> run(const OperationCase& testCase) {
    // A new folder for each call keeps the bundles of different cases apart. As the first local it
    // is also the last destroyed, after the model loaded from it.
    TemporaryDirectory folder;
    // The function's return list is just "y", so a case with several results has to combine them
    // into that one variable.
    const auto bundle = TestBundleWriter(singleFunctionProgram(testCase.inputs, testCase.body, "y", testCase.opset))
                            .write(folder.path());
    // Problems in the program text itself surface here, before the inputs play a part.
    const MLModel model(bundle);
    MLDictionaryFeatureProvider::Dictionary features;
    // Values are given as doubles whatever the feed's type; makeArray creates the array with
    // feed.type and stores them one by one by flat index.
    for (const auto& feed : testCase.feeds)
        features.emplace(feed.name, MLFeatureValue(makeArray(feed.shape, feed.values, feed.type)));
    // Problems that depend on input values, such as an index beyond its axis, surface here and not
    // at the load.
    return model.prediction(MLDictionaryFeatureProvider(features));
}

// Builds the table of programs and results. Where a case checks several operations at once, it
// joins them so that each still shows in y. For topk on the row [1, -2, 3] with k = 2, the values
// 3 and 1 have indices 2 and 0; the indices are multiplied by 10 and added, giving 23 and 1. The
// argmax cases do the same with 10 and 100: a first 9 at index 3 and a first -4 at index 5 give
// 305.
std::vector<OperationCase> operationCases() {
    // Shared by the cases that run on the common input; cases with other data list their own
    // feeds. It carries the name x, so their parameter list must declare x with shape [2, 3].
    const Feed x{"x", {2, 3}, xValues};
    // Neighbouring cases pin down rules that are easily confused. Integer real_div of -7 by 2
    // gives -3, while floor_div gives -4; mod of -7 by 3 gives 2, and of 7 by -3 gives -2. In the
    // layer_norm case with epsilon 0, the row [1, 3] has mean 2 and deviation 1, so it normalizes
    // to -1 and 1; gamma [2, 1] and beta [0, 10] then give -2 and 11. The row [5, 5] would divide
    // 0 by 0, so its two results are written as NaN and skipped.
    return {
        {"add broadcasts a constant row",
         xInput,
         line("tensor<fp32, [3]> r = const()[val = tensor<fp32, [3]>([10, 20, 30])];") +
             line("tensor<fp32, [2, 3]> y = add(x = x, y = r)[name = string(\"y\")];"),
         {x},
         {2, 3},
         {11, 18, 33, 6, 25, 24}},
        {"integer real_div truncates toward zero",
         "tensor<int32, [4]> a, tensor<int32, [4]> b",
         line("tensor<int32, [4]> y = real_div(x = a, y = b)[name = string(\"y\")];"),
         {{"a", {4}, {7, -7, 6, 1}, MLMultiArrayDataType::int32},
          {"b", {4}, {2, 2, -4, 3}, MLMultiArrayDataType::int32}},
         {4},
         {3, -3, -1, 0}},
        {"floor_div rounds toward minus infinity",
         "tensor<fp32, [3]> a, tensor<fp32, [3]> b",
         line("tensor<fp32, [3]> y = floor_div(x = a, y = b)[name = string(\"y\")];"),
         {{"a", {3}, {7, -7, 7}}, {"b", {3}, {2, 2, -2}}},
         {3},
         {3, -4, -4}},
        {"mod takes the sign of the divisor",
         "tensor<int32, [3]> a, tensor<int32, [3]> b",
         line("tensor<int32, [3]> y = mod(x = a, y = b)[name = string(\"y\")];"),
         {{"a", {3}, {7, -7, 7}, MLMultiArrayDataType::int32}, {"b", {3}, {3, 3, -3}, MLMultiArrayDataType::int32}},
         {3},
         {1, 2, -2}},
        {"pow, maximum and minimum",
         xInput,
         line("fp32 two = const()[val = fp32(0x1p+1)];") + line("fp32 zero = const()[val = fp32(0x0p+0)];") +
             line("tensor<fp32, [2, 3]> p = pow(x = x, y = two)[name = string(\"p\")];") +
             line("tensor<fp32, [2, 3]> m = maximum(x = x, y = zero)[name = string(\"m\")];") +
             line("tensor<fp32, [2, 3]> y = minimum(x = p, y = m)[name = string(\"y\")];"),
         {x},
         {2, 3},
         {1, 0, 3, 0, 5, 0}},
        {"comparison and logic select values",
         xInput,
         line("fp32 zero = const()[val = fp32(0x0p+0)];") + line("fp32 four = const()[val = fp32(0x1p+2)];") +
             line("tensor<bool, [2, 3]> positive = greater(x = x, y = zero)[name = string(\"g\")];") +
             line("tensor<bool, [2, 3]> small = less_equal(x = x, y = four)[name = string(\"l\")];") +
             line("tensor<bool, [2, 3]> both = logical_and(x = positive, y = small)[name = string(\"a\")];") +
             line("tensor<bool, [2, 3]> either = logical_xor(x = both, y = positive)[name = string(\"o\")];") +
             line("tensor<fp32, [2, 3]> kept = select(a = x, b = zero, cond = both)[name = string(\"s\")];") +
             line("tensor<fp32, [2, 3]> flagged = select(a = four, b = kept, cond = either)[name = string(\"f\")];") +
             line("tensor<fp32, [2, 3]> y = add(x = flagged, y = zero)[name = string(\"y\")];"),
         // positive and at most 4 keeps x, positive and above 4 becomes 4, the rest 0
         {x},
         {2, 3},
         {1, 0, 3, 0, 4, 0}},
        {"cast truncates floats and makes bools of nonzero values",
         "tensor<fp32, [4]> a",
         line("string to_int = const()[val = string(\"int32\")];") +
             line("string to_bool = const()[val = string(\"bool\")];") +
             line("tensor<int32, [4]> i = cast(dtype = to_int, x = a)[name = string(\"i\")];") +
             line("tensor<bool, [4]> b = cast(dtype = to_bool, x = a)[name = string(\"b\")];") +
             line("tensor<int32, [4]> bi = cast(dtype = to_int, x = b)[name = string(\"bi\")];") +
             line("tensor<int32, [4]> y = add(x = i, y = bi)[name = string(\"y\")];"),
         {{"a", {4}, {1.7, -1.7, 0, 2.5}}},
         {4},
         {2, 0, 0, 3}},
        {"round goes to the even neighbour",
         "tensor<fp32, [4]> a",
         line("tensor<fp32, [4]> y = round(x = a)[name = string(\"y\")];"),
         {{"a", {4}, {0.5, 1.5, 2.5, -2.5}}},
         {4},
         {0, 2, 2, -2}},
        {"threshold is max(x, alpha) and clip bounds both sides",
         xInput,
         line("fp32 one = const()[val = fp32(0x1p+0)];") + line("fp32 four = const()[val = fp32(0x1p+2)];") +
             line("tensor<fp32, [2, 3]> t = threshold(alpha = one, x = x)[name = string(\"t\")];") +
             line("fp32 lo = const()[val = fp32(-0x1.8p+1)];") +
             line("tensor<fp32, [2, 3]> c = clip(alpha = lo, beta = four, x = x)[name = string(\"c\")];") +
             line("tensor<fp32, [2, 3]> y = add(x = t, y = c)[name = string(\"y\")];"),
         {x},
         {2, 3},
         {2, -1, 6, -2, 9, -2}},
        {"rsqrt, inverse and log add their epsilon",
         "tensor<fp32, [1]> a",
         line("fp32 e = const()[val = fp32(0x1p+0)];") +
             line("tensor<fp32, [1]> r = rsqrt(epsilon = e, x = a)[name = string(\"r\")];") +
             line("tensor<fp32, [1]> i = inverse(epsilon = e, x = r)[name = string(\"i\")];") +
             line("tensor<fp32, [1]> y = log(x = i)[name = string(\"y\")];"),
         {{"a", {1}, {3}}},
         {1},
         {std::log(1.0 / (0.5 + 1))}},
        {"sign, square, abs and exp2",
         "tensor<fp32, [3]> a",
         line("tensor<fp32, [3]> s = sign(x = a)[name = string(\"s\")];") +
             line("tensor<fp32, [3]> q = square(x = a)[name = string(\"q\")];") +
             line("tensor<fp32, [3]> e = exp2(x = s)[name = string(\"e\")];") +
             line("tensor<fp32, [3]> m = mul(x = e, y = q)[name = string(\"m\")];") +
             line("tensor<fp32, [3]> y = abs(x = m)[name = string(\"y\")];"),
         {{"a", {3}, {-3, 0, 2}}},
         {3},
         {4.5, 0, 8}},
        {"activations",
         "tensor<fp32, [4]> a",
         line("tensor<fp32, [4]> r = relu(x = a)[name = string(\"r\")];") +
             line("tensor<fp32, [4]> s = sigmoid(x = r)[name = string(\"s\")];") +
             line("fp32 alpha = const()[val = fp32(0x1.99999ap-4)];") +
             line("tensor<fp32, [4]> l = leaky_relu(alpha = alpha, x = a)[name = string(\"l\")];") +
             line("tensor<fp32, [4]> y = add(x = s, y = l)[name = string(\"y\")];"),
         {{"a", {4}, {-1, 0, 2, 100}}},
         {4},
         {0.5 - 0.1, 0.5, 1 / (1 + std::exp(-2.0)) + 2, 101}},
        {"softplus stays finite and gelu is exact by default",
         "tensor<fp32, [3]> a",
         line("tensor<fp32, [3]> p = softplus(x = a)[name = string(\"p\")];") +
             line("tensor<fp32, [3]> g = gelu(x = a)[name = string(\"g\")];") +
             line("tensor<fp32, [3]> y = sub(x = p, y = g)[name = string(\"y\")];"),
         // e^100 overflows single precision; 100 keeps the two within one
         // unit in the last place (ARM's libtorch gives gelu(1000) one below).
         {{"a", {3}, {100, 0, 1}}},
         {3},
         {0, std::log(2.0), std::log1p(std::exp(1.0)) - 0.5 * (1 + std::erf(1 / std::sqrt(2.0)))}},
        {"softmax over the last axis",
         "tensor<fp32, [1, 3]> a",
         line("tensor<fp32, [1, 3]> y = softmax(x = a)[name = string(\"y\")];"),
         {{"a", {1, 3}, {1, 2, 3}}},
         {1, 3},
         {0.09003057317038046, 0.24472847105479764, 0.6652409557748219}},
        {"prelu has one slope per channel",
         "tensor<fp32, [1, 2, 2]> a",
         line("tensor<fp32, [2]> s = const()[val = tensor<fp32, [2]>([0x1p-1, 0x1p+1])];") +
             line("tensor<fp32, [1, 2, 2]> y = prelu(alpha = s, x = a)[name = string(\"y\")];"),
         {{"a", {1, 2, 2}, {-2, 3, -2, 3}}},
         {1, 2, 2},
         {-1, 3, -4, 3}},
        {"linear over the last axis of a rank-3 input",
         "tensor<fp32, [1, 2, 3]> a",
         line("tensor<fp32, [2, 3]> w = const()[val = tensor<fp32, [2, 3]>([[1, 0, 1], [0, 2, 0]])];") +
             line("tensor<fp32, [2]> b = const()[val = tensor<fp32, [2]>([0x1p-1, -1])];") +
             line("tensor<fp32, [1, 2, 2]> y = linear(bias = b, weight = w, x = a)[name = string(\"y\")];"),
         {{"a", {1, 2, 3}, xValues}},
         {1, 2, 2},
         {4.5, -5, -9.5, 9}},
        {"matmul with a vector and a transposed operand",
         "tensor<fp32, [3]> v",
         line("tensor<fp32, [2, 3]> m = const()[val = tensor<fp32, [2, 3]>([[1, 2, 3], [4, 5, 6]])];") +
             line("bool yes = const()[val = bool(true)];") + line("bool no = const()[val = bool(false)];") +
             line("tensor<fp32, [2]> y = matmul(transpose_x = no, transpose_y = yes, x = v, y = m)[name = "
                  "string(\"y\")];"),
         {{"v", {3}, {1, 0, -1}}},
         {2},
         {-2, -2}},
        {"batched matmul broadcasts",
         "tensor<fp32, [2, 1, 2]> a",
         line("tensor<fp32, [2, 2]> m = const()[val = tensor<fp32, [2, 2]>([[1, 2], [3, 4]])];") +
             line("tensor<fp32, [2, 1, 2]> y = matmul(x = a, y = m)[name = string(\"y\")];"),
         {{"a", {2, 1, 2}, {1, 0, 0, 1}}},
         {2, 1, 2},
         {1, 2, 3, 4}},
        {"reshape matches zeros right-aligned from ios17",
         xInput,
         line("tensor<int32, [4]> s = const()[val = tensor<int32, [4]>([1, 0, -1, 0])];") +
             line("tensor<fp32, [1, 1, 2, 3]> y = reshape(shape = s, x = x)[name = string(\"y\")];"),
         {x},
         {1, 1, 2, 3},
         xValues},
        {"reshape copies zeros by position before ios17",
         xInput,
         line("tensor<int32, [2]> s = const()[val = tensor<int32, [2]>([0, -1])];") +
             line("tensor<fp32, [2, 3]> y = reshape(shape = s, x = x)[name = string(\"y\")];"),
         {x},
         {2, 3},
         xValues,
         "ios16"},
        {"reshape to a shape known only at run time",
         "tensor<fp32, [2, 3]> x, tensor<int32, [2]> s",
         line("tensor<fp32, [?, ?]> y = reshape(shape = s, x = x)[name = string(\"y\")];"),
         {x, {"s", {2}, {3, -1}, MLMultiArrayDataType::int32}},
         {3, 2},
         xValues},
        {"transpose, expand_dims and squeeze",
         xInput,
         line("tensor<int32, [2]> p = const()[val = tensor<int32, [2]>([1, 0])];") +
             line("tensor<fp32, [3, 2]> t = transpose(perm = p, x = x)[name = string(\"t\")];") +
             line("tensor<int32, [2]> a = const()[val = tensor<int32, [2]>([-1, 0])];") +
             line("tensor<fp32, [1, 3, 2, 1]> e = expand_dims(axes = a, x = t)[name = string(\"e\")];") +
             line("tensor<int32, [2]> q = const()[val = tensor<int32, [2]>([0, 1])];") +
             line("tensor<fp32, [3, 2, 1]> y = squeeze(axes = q, x = e)[name = string(\"y\")];"),
         {x},
         {3, 2, 1},
         {1, -4, -2, 5, 3, -6}},
        {"split parts come back in order",
         xInput,
         line("int32 one = const()[val = int32(1)];") + line("int32 two = const()[val = int32(2)];") +
             line("tensor<int32, [2]> sizes = const()[val = tensor<int32, [2]>([2, 1])];") +
             line("tensor<fp32, [2, 2]> a, tensor<fp32, [2, 1]> b = split(axis = one, split_sizes = sizes, x = x)[name "
                  "= string(\"s\")];") +
             line("tensor<fp32, [1, 3]> r0, tensor<fp32, [1, 3]> r1 = split(axis = int32(0), num_splits = two, x = "
                  "x)[name = string(\"r\")];") +
             line("tensor<fp32, [2, 3]> c = concat(axis = one, values = (b, a))[name = string(\"c\")];") +
             line("tensor<fp32, [2, 3]> r = concat(axis = int32(0), values = (r1, r0))[name = string(\"rr\")];") +
             line("tensor<fp32, [2, 3]> y = add(x = c, y = r)[name = string(\"y\")];"),
         {x},
         {2, 3},
         {3 - 4, 1 + 5, -2 - 6, -6 + 1, -4 - 2, 5 + 3}},
        {"concat interleaves and takes a single bare value",
         "tensor<fp32, [1, 2]> a, tensor<fp32, [1, 2]> b",
         line("bool yes = const()[val = bool(true)];") +
             line("tensor<fp32, [1, 4]> i = concat(axis = int32(-1), interleave = yes, values = (a, b))[name = "
                  "string(\"i\")];") +
             line("tensor<fp32, [1, 4]> y = concat(axis = int32(1), values = i)[name = string(\"y\")];"),
         {{"a", {1, 2}, {1, 2}}, {"b", {1, 2}, {10, 20}}},
         {1, 4},
         {1, 10, 2, 20}},
        {"slice_by_index walks backwards with masks",
         xInput,
         line("tensor<int32, [2]> b = const()[val = tensor<int32, [2]>([0, -1])];") +
             line("tensor<int32, [2]> e = const()[val = tensor<int32, [2]>([0, 0])];") +
             line("tensor<int32, [2]> s = const()[val = tensor<int32, [2]>([1, -1])];") +
             line("tensor<bool, [2]> m = const()[val = tensor<bool, [2]>([true, true])];") +
             line("tensor<bool, [2]> bm = const()[val = tensor<bool, [2]>([true, false])];") +
             line("tensor<fp32, [2, 3]> y = slice_by_index(begin = b, begin_mask = bm, end = e, end_mask = m, stride = "
                  "s, x = x)[name = string(\"y\")];"),
         {x},
         {2, 3},
         {3, -2, 1, -6, 5, -4}},
        {"slice_by_index squeezes an axis",
         xInput,
         line("tensor<int32, [2]> b = const()[val = tensor<int32, [2]>([-1, 1])];") +
             line("tensor<int32, [2]> e = const()[val = tensor<int32, [2]>([0, 3])];") +
             line("tensor<bool, [2]> q = const()[val = tensor<bool, [2]>([true, false])];") +
             line("tensor<fp32, [2]> y = slice_by_index(begin = b, end = e, squeeze_mask = q, x = x)[name = "
                  "string(\"y\")];"),
         {x},
         {2},
         {5, -6}},
        {"slice_by_size with a size running to the end",
         xInput,
         line("tensor<int32, [2]> b = const()[val = tensor<int32, [2]>([0, -2])];") +
             line("tensor<int32, [2]> s = const()[val = tensor<int32, [2]>([-1, 2])];") +
             line("tensor<fp32, [2, 2]> y = slice_by_size(begin = b, size = s, x = x)[name = string(\"y\")];"),
         {x},
         {2, 2},
         {-2, 3, 5, -6}},
        {"gather wraps negative indices",
         xInput,
         line("tensor<int32, [2]> i = const()[val = tensor<int32, [2]>([-1, 0])];") +
             line("tensor<fp32, [2, 2]> y = gather(axis = int32(1), indices = i, x = x)[name = string(\"y\")];"),
         {x},
         {2, 2},
         {3, 1, -6, -4}},
        {"gather with a rank-0 index drops the axis",
         xInput,
         line("int32 i = const()[val = int32(1)];") +
             line("tensor<fp32, [3]> y = gather(axis = int32(0), indices = i, x = x)[name = string(\"y\")];"),
         {x},
         {3},
         {-4, 5, -6}},
        {"gather along the first axis copies whole rows, in the order and shape of the indices",
         "tensor<fp32, [2, 3]> x, tensor<int32, [2, 2]> i",
         line("tensor<fp32, [2, 2, 3]> y = gather(axis = int32(0), indices = i, x = x)[name = string(\"y\")];"),
         {x, {"i", {2, 2}, {1, -2, -1, 1}, MLMultiArrayDataType::int32}},
         {2, 2, 3},
         {-4, 5, -6, 1, -2, 3, -4, 5, -6, -4, 5, -6}},
        {"gather with batch dimensions",
         "tensor<fp32, [2, 3]> x, tensor<int32, [2, 1]> i",
         line("tensor<fp32, [2, 1]> y = gather(axis = int32(1), batch_dims = int32(1), indices = i, x = x)[name = "
              "string(\"y\")];"),
         {x, {"i", {2, 1}, {2, 0}, MLMultiArrayDataType::int32}},
         {2, 1},
         {3, -4}},
        {"topk returns sorted values and int32 indices",
         xInput,
         line("tensor<fp32, [2, 2]> v, tensor<int32, [2, 2]> idx = topk(k = int32(2), x = x)[name = string(\"t\")];") +
             line("string f = const()[val = string(\"fp32\")];") +
             line("tensor<fp32, [2, 2]> fi = cast(dtype = f, x = idx)[name = string(\"fi\")];") +
             line("fp32 k = const()[val = fp32(0x1.4p+3)];") +
             line("tensor<fp32, [2, 2]> s = mul(x = fi, y = k)[name = string(\"s\")];") +
             line("tensor<fp32, [2, 2]> y = add(x = v, y = s)[name = string(\"y\")];"),
         {x},
         {2, 2},
         {3 + 20, 1 + 0, 5 + 10, -4 + 0}},
        {"ascending topk",
         xInput,
         line("tensor<fp32, [2, 1]> y, tensor<int32, [2, 1]> i = topk(ascending = bool(true), x = x)[name = "
              "string(\"t\")];"),
         {x},
         {2, 1},
         {-2, -6}},
        {"argmax and argmin pick the first of equal values",
         "tensor<fp32, [2, 3]> a",
         line("tensor<int32, [2]> mx = reduce_argmax(axis = int32(1), x = a)[name = string(\"mx\")];") +
             line("tensor<int32, [2]> mn = reduce_argmin(axis = int32(-1), x = a)[name = string(\"mn\")];") +
             line("int32 ten = const()[val = int32(10)];") +
             line("tensor<int32, [2]> s = mul(x = mx, y = ten)[name = string(\"s\")];") +
             line("tensor<int32, [2]> y = add(x = s, y = mn)[name = string(\"y\")];"),
         {{"a", {2, 3}, {5, 1, 5, 2, 2, 1}}},
         {2},
         {0 + 1, 0 + 2}},
        {"argmax and argmin over a longer row: the first extreme, or the first NaN",
         "tensor<fp32, [2, 20]> a",
         line("tensor<int32, [2]> mx = reduce_argmax(axis = int32(1), x = a)[name = string(\"mx\")];") +
             line("tensor<int32, [2]> mn = reduce_argmin(axis = int32(1), x = a)[name = string(\"mn\")];") +
             line("int32 hundred = const()[val = int32(100)];") +
             line("tensor<int32, [2]> s = mul(x = mx, y = hundred)[name = string(\"s\")];") +
             line("tensor<int32, [2]> y = add(x = s, y = mn)[name = string(\"y\")];"),
         {{"a",
           {2, 20},
           {1, 2, 3, 9,  0,  -4,           1, 2, 3, 4,  5,   6, 7, 8, 1, 2, 3, 9, -4, 0, 0, 1, 2, 3, 4, 5, 6,
            7, 8, 9, 10, 11, std::nan(""), 1, 2, 3, 50, -50, 4, 5}}},
         {2},
         {3 * 100 + 5, 12 * 100 + 12}},
        {"reduce_max along the last axis of longer rows, kept or not",
         "tensor<fp32, [2, 20]> a",
         line("tensor<int32, [1]> last = const()[val = tensor<int32, [1]>([-1])];") +
             line("tensor<fp32, [2, 1]> k = reduce_max(axes = last, keep_dims = bool(true), x = a)[name = "
                  "string(\"k\")];") +
             line("tensor<fp32, [2]> m = reduce_max(axes = last, x = a)[name = string(\"m\")];") +
             line("tensor<fp32, [2, 2]> y = add(x = k, y = m)[name = string(\"y\")];"),
         {{"a", {2, 20}, {1, 2, 3, 9, 0, -4, 1, 2, 3, 4, 5,  6,  7,     8, 1, 2, 3,  9,   -4, 0,
                          0, 1, 2, 3, 4, 5,  6, 7, 8, 9, 10, 11, -1e30, 1, 2, 3, 50, -50, 4,  5}}},
         {2, 2},
         {9 + 9, 9 + 50, 50 + 9, 50 + 50}},
        {"reduce_sum over one axis, mean over all into rank 0",
         xInput,
         line("tensor<int32, [1]> a = const()[val = tensor<int32, [1]>([1])];") +
             line("tensor<fp32, [2]> s = reduce_sum(axes = a, x = x)[name = string(\"s\")];") +
             line("fp32 m = reduce_mean(x = x)[name = string(\"m\")];") +
             line("tensor<fp32, [2]> y = add(x = s, y = m)[name = string(\"y\")];"),
         {x},
         {2},
         {2 - 0.5, -5 - 0.5}},
        {"reduce_prod keeps dims, max/min/l1/l2/log-sum-exp",
         "tensor<fp32, [2, 2]> a",
         line("tensor<int32, [2]> both = const()[val = tensor<int32, [2]>([0, 1])];") +
             line("bool keep = const()[val = bool(true)];") +
             line("tensor<fp32, [1, 1]> p = reduce_prod(axes = both, keep_dims = keep, x = a)[name = string(\"p\")];") +
             line(
                 "tensor<fp32, [1, 1]> mx = reduce_max(axes = both, keep_dims = keep, x = a)[name = string(\"mx\")];") +
             line(
                 "tensor<fp32, [1, 1]> mn = reduce_min(axes = both, keep_dims = keep, x = a)[name = string(\"mn\")];") +
             line("tensor<fp32, [1, 1]> l1 = reduce_l1_norm(axes = both, keep_dims = keep, x = a)[name = "
                  "string(\"l1\")];") +
             line("tensor<fp32, [1, 1]> l2 = reduce_l2_norm(axes = both, keep_dims = keep, x = a)[name = "
                  "string(\"l2\")];") +
             line("tensor<fp32, [1, 1]> sq = reduce_sum_square(axes = both, keep_dims = keep, x = a)[name = "
                  "string(\"sq\")];") +
             line("tensor<fp32, [1, 4]> c1 = concat(axis = int32(1), values = (p, mx, mn, l1))[name = "
                  "string(\"c1\")];") +
             line("tensor<fp32, [1, 2]> c2 = concat(axis = int32(1), values = (l2, sq))[name = string(\"c2\")];") +
             line("tensor<fp32, [1, 6]> y = concat(axis = int32(1), values = (c1, c2))[name = string(\"y\")];"),
         {{"a", {2, 2}, {1, -2, 3, 2}}},
         {1, 6},
         {-12, 3, -2, 8, std::sqrt(18.0), 18}},
        {"layer_norm over the last axis with gamma and beta",
         "tensor<fp32, [2, 2]> a",
         line("tensor<int32, [1]> ax = const()[val = tensor<int32, [1]>([-1])];") +
             line("tensor<fp32, [2]> g = const()[val = tensor<fp32, [2]>([2, 1])];") +
             line("tensor<fp32, [2]> b = const()[val = tensor<fp32, [2]>([0, 10])];") +
             line("fp32 eps = const()[val = fp32(0x0p+0)];") +
             line("tensor<fp32, [2, 2]> y = layer_norm(axes = ax, beta = b, epsilon = eps, gamma = g, x = a)[name = "
                  "string(\"y\")];"),
         {{"a", {2, 2}, {1, 3, 5, 5}}},
         {2, 2},
         {-2, 11, std::nan(""), std::nan("")}},
        {"layer_norm over a leading axis",
         "tensor<fp32, [2, 2]> a",
         line("tensor<int32, [1]> ax = const()[val = tensor<int32, [1]>([0])];") +
             line("tensor<fp32, [2]> g = const()[val = tensor<fp32, [2]>([1, 3])];") +
             line("tensor<fp32, [2, 2]> y = layer_norm(axes = ax, gamma = g, x = a)[name = string(\"y\")];"),
         {{"a", {2, 2}, {0, 0, 2, 4}}},
         {2, 2},
         {-1 / std::sqrt(1.00001), -1 / std::sqrt(1.0000025), 3 / std::sqrt(1.00001), 3 / std::sqrt(1.0000025)}},
        {"operations on constants run once at load",
         xInput,
         line("tensor<fp32, [3]> a = const()[val = tensor<fp32, [3]>([1, 2, 3])];") +
             line("tensor<fp32, [3]> b = mul(x = a, y = a)[name = string(\"b\")];") +
             line("tensor<fp32, [2, 3]> y = add(x = x, y = b)[name = string(\"y\")];"),
         {x},
         {2, 3},
         {2, 2, 12, -3, 9, 3}},
    };
}

// Runs the whole table in one test. An exception, a wrong shape or a wrong value is recorded and
// the loop goes on; a missing y or a wrong number of values ends the test, because the code after
// those checks relies on them.
TEST(OperationTest, EveryCaseComputesTheExpectedValues) {
    for (const OperationCase& testCase : operationCases()) {
        // Adds the title to each failure reported until the end of this iteration; without it, a
        // message such as "at 2" would not tell which program it came from.
        SCOPED_TRACE(testCase.title);
        // Declared outside the try block so the result is still there for the checks below.
        std::unique_ptr<MLFeatureProvider> result;
        // An exception that left the test body would end the loop and hide the outcome of the
        // cases after it.
        try {
            result = run(testCase);
        } catch (const std::exception& error) {
            ADD_FAILURE() << error.what();
            // Needed because result is still null here and is dereferenced just below.
            continue;
        }
        // outputOf gives null when the result has no feature of this name, so the pointer has to
        // be checked before use.
        const auto y = outputOf(*result, "y");
        // Fatal, since the next lines dereference y.
        ASSERT_NE(y, nullptr);
        // Checked separately from the values: the flat comparison below cannot tell {2, 1} from
        // {1, 2}, as both hold two values in the same order. It is not fatal, so the values are
        // still compared and reported.
        EXPECT_EQ(y->shape(), testCase.shape);
        const auto values = valuesOf(*y);
        // Fatal, because the loop takes its bound from values and uses the same index on expected.
        ASSERT_EQ(values.size(), testCase.expected.size());
        for (std::size_t i = 0; i < values.size(); ++i) {
            // The layer_norm row of equal values with epsilon 0 uses this. Any result is accepted
            // at such a position, though the shape and count checks still include it.
            if (std::isnan(testCase.expected[i])) continue; // not checked
            // The margin is absolute up to magnitude 1 and relative above it: the softmax value
            // 0.09 must match within 0.00001, while 1212 may differ by about 0.012. A NaN result
            // against a finite expectation fails, because no comparison with NaN holds.
            EXPECT_NEAR(values[i], testCase.expected[i], 1e-5 * std::max(1.0, std::abs(testCase.expected[i])))
                << "at " << i;
        }
    }
}

// Each body breaks one rule that can be checked without input values, so constructing the model
// has to be enough to reject it and no prediction is made. The message must carry the reason as
// well as the place in the program text.
TEST(OperationTest, IllFittingProgramsFailTheLoadWithTheLineAndReason) {
    // All cases share xInput as their parameter list, so a body can use x without declaring it.
    struct Case {
        std::string body;
        // A fragment looked for anywhere in the error message, not the whole message; the wording
        // around it may change without breaking the test.
        const char* reason;
        // Last and defaulted so that most rows omit it; the cast to "int8" is tried under ios16.
        std::string opset = "ios17";
    };
    // Several reasons follow from the shape [2, 3] of x. A row of 4 cannot broadcast against a
    // last axis of 3, since neither length is 1. Two equal parts do not fit an axis of 3. A
    // reshape to [4, -1] would need 6 values to divide by 4. Axis 2 lies past the last axis of a
    // rank-2 tensor, which is 1. The softmax case passes the input x as the axis, whose value is
    // not known at load time.
    const std::vector<Case> cases{
        {line("tensor<fp32, [4]> r = const()[val = tensor<fp32, [4]>([1, 2, 3, 4])];") +
             line("tensor<fp32, [2, 3]> y = add(x = x, y = r)[name = string(\"y\")];"),
         "cannot be broadcast"},
        {line("tensor<fp32, [2, 4]> y = relu(x = x)[name = string(\"y\")];"), "is declared tensor<fp32, [2, 4]>"},
        {line("tensor<int32, [2, 3]> y = relu(x = x)[name = string(\"y\")];"), "is declared tensor<int32, [2, 3]>"},
        {line("tensor<fp32, [2, 3]> y = relu(x = nowhere)[name = string(\"y\")];"), "unknown variable \"nowhere\""},
        {line("tensor<fp32, [2, 3]> y = add(x = x)[name = string(\"y\")];"), "missing required argument 'y'"},
        {line("tensor<fp32, [2, 3]> y = relu(x = x, alpha = x)[name = string(\"y\")];"), "unknown argument 'alpha'"},
        {line("tensor<fp32, [2, 3]> y = relu(x = x)[name = string(\"y\")];") +
             line("tensor<fp32, [2, 3]> y = relu(x = x)[name = string(\"y2\")];"),
         "defined twice"},
        {line("string t = const()[val = string(\"int8\")];") +
             line("tensor<int32, [2, 3]> y = cast(dtype = t, x = x)[name = string(\"y\")];"),
         "cannot cast to \"int8\"", "ios16"},
        {line("tensor<fp32, [2, 1]> a, tensor<fp32, [2, 1]> y = split(axis = int32(1), num_splits = int32(2), x = "
              "x)[name = string(\"s\")];"),
         "does not divide"},
        {line("tensor<int32, [2]> s = const()[val = tensor<int32, [2]>([4, -1])];") +
             line("tensor<fp32, [4, 2]> y = reshape(shape = s, x = x)[name = string(\"y\")];"),
         "cannot reshape"},
        {line("tensor<int32, [1]> ax = const()[val = tensor<int32, [1]>([2])];") +
             line("tensor<fp32, [2]> y = reduce_sum(axes = ax, x = x)[name = string(\"y\")];"),
         "out of range"},
        {line("tensor<fp32, [2, 3]> y = softmax(axis = x, x = x)[name = string(\"y\")];"), "must be a constant"},
    };
    // The expectations in the loop are not fatal, so one program that is wrongly accepted or
    // wrongly described does not keep the others from being tried.
    for (const auto& testCase : cases) {
        // Made anew in each iteration, so no bundle is written over the one of the case before.
        TemporaryDirectory folder;
        // Kept outside the try block: an error while writing the bundle then cannot pass for the
        // load error that the case expects.
        const auto bundle =
            TestBundleWriter(singleFunctionProgram(xInput, testCase.body, "y", testCase.opset)).write(folder.path());
        try {
            // The construction alone is under test; the object is not used afterwards.
            MLModel model(bundle);
            // Reached when the load succeeded. There is no trace title in this loop, so the body
            // is printed to identify the case. The macro records the failure and returns normally,
            // so the loop continues.
            ADD_FAILURE() << "loaded: " << testCase.body;
        } catch (const MLModelError& error) {
            // A program that cannot be loaded reports invalidModel, whereas the errors during
            // prediction in the next test report generic. Callers can tell the two apart by the
            // code without reading the text.
            EXPECT_EQ(error.code(), MLModelError::Code::invalidModel) << error.what();
            // find returns npos when the fragment is absent. The full message is printed on
            // failure, which shows what was reported in place of the expected reason.
            EXPECT_NE(std::string(error.what()).find(testCase.reason), std::string::npos) << error.what();
            // Requires the message to point into the program text by file and line. The number
            // that follows is not compared, so a change in the lines singleFunctionProgram puts
            // before the body does not matter here.
            EXPECT_NE(std::string(error.what()).find("model.mil line "), std::string::npos) << error.what();
        }
    }
}

// These programs are well formed and fail because of the values fed to them. The offending numbers
// are therefore passed as inputs; as constants they would be known at load time, before there is a
// prediction to fail.
TEST(OperationTest, BadIndicesAndDivisionByZeroFailThePredictionCleanly) {
    // Unlike the load cases, each row brings its own parameter list and feeds, because the tested
    // operations take different inputs.
    struct Case {
        std::string inputs;
        std::string body;
        std::vector<Feed> feeds;
        // Text the error must contain: the operation's name in some rows, the kind of problem in
        // others.
        const char* mentions;
    };
    // Each gather row pairs one valid index with one just past an end. Axis 1 has length 3 and
    // accepts -3 to 2, so 3 and -4 are the nearest bad values; axis 0 has length 2 and accepts -2
    // to 1, so 2 and -3 are. Both axes are covered in both directions. The integer divisions have
    // a zero in the second divisor only. The reshape declares its result as [?, ?], so that the
    // load accepts it, and then receives [4, -1] for 6 values.
    const std::vector<Case> cases{
        {"tensor<fp32, [2, 3]> x, tensor<int32, [2]> i",
         line("tensor<fp32, [2, 2]> y = gather(axis = int32(1), indices = i, x = x)[name = string(\"y\")];"),
         {{"x", {2, 3}, xValues}, {"i", {2}, {0, 3}, MLMultiArrayDataType::int32}},
         "Operation gather"},
        {"tensor<fp32, [2, 3]> x, tensor<int32, [2]> i",
         line("tensor<fp32, [2, 2]> y = gather(axis = int32(1), indices = i, x = x)[name = string(\"y\")];"),
         {{"x", {2, 3}, xValues}, {"i", {2}, {0, -4}, MLMultiArrayDataType::int32}},
         "out of range"},
        {"tensor<fp32, [2, 3]> x, tensor<int32, [2]> i",
         line("tensor<fp32, [2, 3]> y = gather(axis = int32(0), indices = i, x = x)[name = string(\"y\")];"),
         {{"x", {2, 3}, xValues}, {"i", {2}, {1, 2}, MLMultiArrayDataType::int32}},
         "out of range"},
        {"tensor<fp32, [2, 3]> x, tensor<int32, [2]> i",
         line("tensor<fp32, [2, 3]> y = gather(axis = int32(0), indices = i, x = x)[name = string(\"y\")];"),
         {{"x", {2, 3}, xValues}, {"i", {2}, {-3, 0}, MLMultiArrayDataType::int32}},
         "out of range"},
        {"tensor<int32, [2]> a, tensor<int32, [2]> b",
         line("tensor<int32, [2]> y = floor_div(x = a, y = b)[name = string(\"y\")];"),
         {{"a", {2}, {1, 2}, MLMultiArrayDataType::int32}, {"b", {2}, {1, 0}, MLMultiArrayDataType::int32}},
         "floor_div"},
        {"tensor<int32, [2]> a, tensor<int32, [2]> b",
         line("tensor<int32, [2]> y = mod(x = a, y = b)[name = string(\"y\")];"),
         {{"a", {2}, {1, 2}, MLMultiArrayDataType::int32}, {"b", {2}, {1, 0}, MLMultiArrayDataType::int32}},
         "mod"},
        {"tensor<fp32, [2, 3]> x, tensor<int32, [2]> s",
         line("tensor<fp32, [?, ?]> y = reshape(shape = s, x = x)[name = string(\"y\")];"),
         {{"x", {2, 3}, xValues}, {"s", {2}, {4, -1}, MLMultiArrayDataType::int32}},
         "cannot reshape"},
    };
    for (const auto& testCase : cases) {
        // The rows have no title, so the expected text labels their failures.
        SCOPED_TRACE(testCase.mentions);
        // run reads the inputs, body, feeds and opset, so the title, shape and expected values
        // stay empty and the opset keeps its ios17 default.
        OperationCase operation{"", testCase.inputs, testCase.body, testCase.feeds, {}, {}};
        // Only MLModelError is caught. An exception of another type leaves the test body, which
        // gtest reports as a failure, so the kind of error is part of what is tested.
        try {
            // The returned result is dropped, as these calls are expected to throw before there is
            // one.
            run(operation);
            // Reached when the bad input went through without an error; the remaining rows are
            // still tried.
            ADD_FAILURE() << "predicted";
        } catch (const MLModelError& error) {
            // Also tells where the failure happened. run both loads and predicts, so a program
            // rejected at load with invalidModel would be caught by the same handler and must not
            // count as a pass.
            EXPECT_EQ(error.code(), MLModelError::Code::generic) << error.what();
            // Checks that the message leads to the cause: for a zero divisor it has to name
            // floor_div or mod, and for an index outside its axis it has to say so or name the
            // gather operation.
            EXPECT_NE(std::string(error.what()).find(testCase.mentions), std::string::npos) << error.what();
        }
    }
}

} // namespace
} // namespace platform::coreml
