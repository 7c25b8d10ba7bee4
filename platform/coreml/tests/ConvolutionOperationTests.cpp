// conv, conv_transpose and the pools, each case checked against libtorch
// run directly on the same values, with the padding worked out by hand.

#include "OperationTestSupport.h"

#include <limits>

namespace platform::coreml {
namespace {

using namespace testsupport;

using Dims = std::vector<std::int64_t>;

// Fills the padding for max_pool. Zeros would win over a window whose real values are all
// negative, whereas minus infinity never beats a finite value.
const double negativeInfinity = -std::numeric_limits<double>::infinity();

// A conv line with the weight and bias as constants w and b.
std::string convLine(const std::string& output, const std::string& arguments) {
    // The comma before weight is fixed, so arguments must not be empty; cases with nothing to set
    // pass a stride of 1. A bias is used just when arguments names it, and w may also be a program
    // input instead of a constant, as in the run-time weight case.
    return "            " + output + " = conv(" + arguments + ", weight = w, x = x)[name = string(\"y\")];\n";
}

// libtorch's numeric padding is the same on both sides, so uneven padding is applied first with
// constant_pad_nd and the convolution then runs without any. The two sides order their pads
// differently: the program lists the first spatial axis first, constant_pad_nd the last one first.
// A pad of {1, 0, 2, 1}, height 1 + 0 and width 2 + 1, therefore becomes Dims{2, 1, 1, 0}.
TEST(ConvolutionOperationTest, ConvMatchesLibtorchForEveryPaddingType) {
    const at::Tensor x1 = randomFloats({1, 2, 9}, 1);
    // The weight is laid out as output channels, input channels per group, kernel. On length 9 the
    // kernel of 3 gives 9 - 3 + 1 = 7 outputs; with dilation 2 it spans 5, and stride 2 then gives
    // (9 - 5) / 2 + 1 = 3.
    const at::Tensor w1 = randomFloats({3, 2, 3}, 2);
    // A kernel of 4 needs 3 padding elements to keep length 9 at stride 1. As 3 cannot be halved,
    // the two \"same\" variants differ: 1 + 2 against 2 + 1. An odd kernel would not tell them
    // apart here.
    const at::Tensor w1even = randomFloats({3, 2, 4}, 3);
    const at::Tensor b3 = randomFloats({3}, 4);
    const at::Tensor x2 = randomFloats({1, 4, 5, 6}, 5);
    // Two input channels per group, so the four channels of x2 need groups = 2. With the custom
    // padding the height is 5 + 1 - 2 + 1 = 5, and the width, where dilation 2 makes the kernel
    // span 5, is 6 + 3 - 5 + 1 = 5. Without padding and dilation both come to 4.
    const at::Tensor w2 = randomFloats({6, 2, 2, 3}, 6);
    const at::Tensor w2same = randomFloats({3, 4, 3, 2}, 7);
    const at::Tensor x3 = randomFloats({1, 2, 3, 4, 4}, 8);
    // One input channel per group and as many groups as channels, so each channel of x3 is
    // filtered by its own 2 x 2 x 2 kernel.
    const at::Tensor w3 = randomFloats({2, 1, 2, 2, 2}, 9);
    // Kept in channels-first order for libtorch. The program receives the transposed [1, 11, 4]
    // and turns it back itself, so the convolution reads the result of a transpose and not a plain
    // input.
    const at::Tensor xSequence = randomFloats({1, 4, 11}, 16);
    // With dilation 2 the kernel of 3 spans 5. Stride 2 must give ceil(11 / 2) = 6 outputs, which
    // takes 5 * 2 + 5 - 11 = 4 padding elements. That splits evenly into 2 + 2, so at::conv1d can
    // be given the padding directly.
    const at::Tensor wDepthwise = randomFloats({4, 1, 3}, 17);
    const at::Tensor bDepthwise = randomFloats({4}, 18);
    // The first convolution takes this 7 x 6 image with kernel 3, stride 2 and padding 1 to (7 + 2
    // - 3) / 2 + 1 = 4 by (6 + 2 - 3) / 2 + 1 = 3, with the division rounded down.
    const at::Tensor spectrogram = randomFloats({1, 1, 7, 6}, 19);
    const at::Tensor wFromOne = randomFloats({5, 1, 3, 3}, 20);
    const at::Tensor bFromOne = randomFloats({5}, 21);
    // Works on the five channels the first convolution produces, one kernel for each. Padding 1
    // with kernel 3 and stride 1 leaves the 4 x 3 size as it is.
    const at::Tensor wImageDepthwise = randomFloats({5, 1, 3, 3}, 22);
    const std::string in1 = "tensor<fp32, [1, 2, 9]> x";
    // The shapes in the declared output types are written by hand and must agree with the sizes
    // the padding leads to. In the last case they contain \"?\", so the \"same\" padding cannot be
    // derived from the declared types and has to be worked out from the actual length.
    const std::vector<ProgramCase> cases{
        {"1-D valid with stride, dilation and bias",
         in1,
         constant("w", w1) + constant("b", b3) +
             convLine("tensor<fp32, [1, 3, 3]> y", "bias = b, dilations = " + intList({2}) +
                                                       ", pad_type = "
                                                       "string(\"valid\"), strides = " +
                                                       intList({2})),
         {{"x", x1}},
         {{"y", at::conv1d(x1, w1, b3, Dims{2}, Dims{0}, Dims{2})}}},
        {"valid is the default pad type",
         in1,
         constant("w", w1) + convLine("tensor<fp32, [1, 3, 7]> y", "strides = " + intList({1})),
         {{"x", x1}},
         {{"y", at::conv1d(x1, w1)}}},
        {"same with an even kernel puts the odd padding at the end",
         in1,
         constant("w", w1even) + convLine("tensor<fp32, [1, 3, 9]> y", "pad_type = string(\"same\")"),
         {{"x", x1}},
         {{"y", at::conv1d(at::constant_pad_nd(x1, Dims{1, 2}), w1even)}}},
        {"same_lower puts it at the start",
         in1,
         constant("w", w1even) + convLine("tensor<fp32, [1, 3, 9]> y", "pad_type = string(\"same_lower\")"),
         {{"x", x1}},
         {{"y", at::conv1d(at::constant_pad_nd(x1, Dims{2, 1}), w1even)}}},
        {"same with stride 2 gives ceil(input / stride) outputs",
         "tensor<fp32, [1, 4, 5, 6]> x",
         constant("w", w2same) +
             convLine("tensor<fp32, [1, 3, 3, 3]> y", "pad_type = string(\"same\"), strides = " + intList({2, 2})),
         // height: 2 * 2 + 3 - 5 = 2 -> 1 + 1; width: 2 * 2 + 2 - 6 = 0
         {{"x", x2}},
         {{"y", at::conv2d(at::constant_pad_nd(x2, Dims{0, 0, 1, 1}), w2same, at::Tensor(), Dims{2, 2})}}},
        {"custom uneven padding with groups and dilation",
         "tensor<fp32, [1, 4, 5, 6]> x",
         constant("w", w2) +
             convLine("tensor<fp32, [1, 6, 5, 5]> y", "dilations = " + intList({1, 2}) + ", groups = int32(2), pad = " +
                                                          intList({1, 0, 2, 1}) + ", pad_type = string(\"custom\")"),
         {{"x", x2}},
         {{"y", at::conv2d(at::constant_pad_nd(x2, Dims{2, 1, 1, 0}), w2, at::Tensor(), Dims{1, 1}, Dims{0, 0},
                           Dims{1, 2}, 2)}}},
        {"pad is ignored unless the type is custom",
         "tensor<fp32, [1, 4, 5, 6]> x",
         constant("w", w2) +
             convLine("tensor<fp32, [1, 6, 4, 4]> y",
                      "groups = int32(2), pad = " + intList({1, 0, 2, 1}) + ", pad_type = string(\"valid\")"),
         {{"x", x2}},
         {{"y", at::conv2d(x2, w2, at::Tensor(), Dims{1, 1}, Dims{0, 0}, Dims{1, 1}, 2)}}},
        {"depthwise 3-D",
         "tensor<fp32, [1, 2, 3, 4, 4]> x",
         constant("w", w3) + convLine("tensor<fp32, [1, 2, 2, 3, 3]> y", "groups = int32(2)"),
         {{"x", x3}},
         {{"y", at::conv3d(x3, w3, at::Tensor(), Dims{1, 1, 1}, Dims{0, 0, 0}, Dims{1, 1, 1}, 2)}}},
        {"a sequence whose channels are innermost (transposed), depthwise with stride, dilation and bias",
         "tensor<fp32, [1, 11, 4]> t",
         constant("w", wDepthwise) + constant("b", bDepthwise) +
             "            tensor<int32, [3]> perm = const()[val = tensor<int32, [3]>([0, 2, 1])];\n"
             "            tensor<fp32, [1, 4, 11]> x = transpose(perm = perm, x = t)[name = string(\"x\")];\n" +
             convLine("tensor<fp32, [1, 4, 6]> y",
                      "bias = b, dilations = " + intList({2}) +
                          ", groups = int32(4), pad_type = string(\"same\"), strides = " + intList({2})),
         {{"t", xSequence.transpose(1, 2)}},
         {{"y", at::conv1d(xSequence, wDepthwise, bDepthwise, Dims{2}, Dims{2}, Dims{2}, 4)}}},
        {"a single-channel image given as a transposed view into channels, then depthwise on them (a "
         "subsampling's first two convolutions)",
         "tensor<fp32, [1, 1, 6, 7]> t",
         constant("w", wFromOne) + constant("b", bFromOne) + constant("wd", wImageDepthwise) +
             "            tensor<int32, [4]> perm = const()[val = tensor<int32, [4]>([0, 1, 3, 2])];\n"
             "            tensor<fp32, [1, 1, 7, 6]> x = transpose(perm = perm, x = t)[name = string(\"x\")];\n"
             "            tensor<fp32, [1, 5, 4, 3]> a = conv(bias = b, pad = " +
             intList({1, 1, 1, 1}) + ", pad_type = string(\"custom\"), strides = " + intList({2, 2}) +
             ", weight = w, x = x)[name = string(\"a\")];\n"
             "            tensor<fp32, [1, 5, 4, 3]> y = conv(groups = int32(5), pad = " +
             intList({1, 1, 1, 1}) + ", pad_type = string(\"custom\"), weight = wd, x = a)[name = string(\"y\")];\n",
         {{"t", spectrogram.transpose(2, 3)}},
         {{"y", at::conv2d(at::conv2d(spectrogram, wFromOne, bFromOne, Dims{2, 2}, Dims{1, 1}), wImageDepthwise,
                           at::Tensor(), Dims{1, 1}, Dims{1, 1}, Dims{1, 1}, 5)}}},
        {"a weight given at run time and a length known only then",
         "tensor<fp32, [1, 2, ?]> x, tensor<fp32, [3, 2, 4]> w",
         convLine("tensor<fp32, [1, 3, ?]> y", "pad_type = string(\"same\"), strides = " + intList({2})),
         // length 9, stride 2: 4 * 2 + 4 - 9 = 3 -> 1 + 2
         {{"x", x1}, {"w", w1even}},
         {{"y", at::conv1d(at::constant_pad_nd(x1, Dims{1, 2}), w1even, at::Tensor(), Dims{2})}}},
    };
    expectCases(cases);
}

std::string transposeLine(const std::string& output, const std::string& arguments) {
    // Unlike convLine, this leaves out the separating comma when there are no arguments.
    return "            " + output + " = conv_transpose(" + arguments + (arguments.empty() ? "" : ", ") +
           "weight = w, x = x)[name = string(\"y\")];\n";
}

// Padding works the other way round for a transposed convolution: it removes positions from the
// full result instead of extending the input. The expected values are therefore computed without
// padding and then narrowed.
TEST(ConvolutionOperationTest, ConvTransposeCutsTheFullResultAsItsPaddingSays) {
    const at::Tensor x1 = randomFloats({1, 3, 4}, 11);
    // A transposed convolution's weight starts with the input channels: 3 in, 2 out per group,
    // kernel 3. The same shape in conv would mean 3 outputs from 2 inputs.
    const at::Tensor w1 = randomFloats({3, 2, 3}, 12);
    const at::Tensor b2 = randomFloats({2}, 13);
    // Its length is (4 - 1) * 2 + 3 = 9. The custom pad {1, 2} drops one position at the start and
    // two at the end, leaving the 6 that begin at index 1. Because the cuts differ, swapping the
    // two ends would select other values.
    const at::Tensor full1 = at::conv_transpose1d(x1, w1, b2, Dims{2});
    const at::Tensor x2 = randomFloats({1, 4, 3, 3}, 14);
    // Four input channels in two groups with one output channel per group, so the result has two
    // channels.
    const at::Tensor w2 = randomFloats({4, 1, 3, 3}, 15);
    // Each side measures (3 - 1) * 2 + 3 = 7, while \"same\" keeps 3 * 2 = 6, so one row and one
    // column have to go.
    const at::Tensor full2 = at::conv_transpose2d(x2, w2, at::Tensor(), Dims{2, 2}, Dims{0, 0}, Dims{0, 0}, 2);
    const at::Tensor x3 = randomFloats({1, 1, 3}, 16);
    // With three inputs, stride 2 and kernel 2 the full length is (3 - 1) * 2 + 2 = 6. The
    // requested output shape of 7 lies one beyond it, which libtorch expresses as an output
    // padding of 1.
    const at::Tensor w3 = randomFloats({1, 1, 2}, 17);
    // No kernel position reaches the seventh element, so its value is the bias alone. Without a
    // bias it would be zero and would not show whether the bias is added there as well.
    const at::Tensor b1 = randomFloats({1}, 18);
    const std::string in1 = "tensor<fp32, [1, 3, 4]> x";
    // In the dilation case the kernel of 3 spans 5, so four inputs at stride 1 give (4 - 1) + 5 =
    // 8 outputs.
    const std::vector<ProgramCase> cases{
        {"valid: the whole (input - 1) * stride + kernel",
         in1,
         constant("w", w1) + constant("b", b2) +
             transposeLine("tensor<fp32, [1, 2, 9]> y", "bias = b, strides = " + intList({2})),
         {{"x", x1}},
         {{"y", full1}}},
        {"custom padding cuts unevenly",
         in1,
         constant("w", w1) + constant("b", b2) +
             transposeLine("tensor<fp32, [1, 2, 6]> y",
                           "bias = b, pad = " + intList({1, 2}) +
                               ", pad_type = string(\"custom\"), strides = " + intList({2})),
         {{"x", x1}},
         {{"y", full1.narrow(2, 1, 6)}}},
        {"same gives input * stride with groups",
         "tensor<fp32, [1, 4, 3, 3]> x",
         constant("w", w2) +
             transposeLine("tensor<fp32, [1, 2, 6, 6]> y",
                           "groups = int32(2), pad_type = string(\"same\"), strides = " + intList({2, 2})),
         // kernel 3 - stride 2 = 1 row too many, cut at the end
         {{"x", x2}},
         {{"y", full2.narrow(2, 0, 6).narrow(3, 0, 6)}}},
        {"an output shape beyond the full result adds bias-only positions",
         "tensor<fp32, [1, 1, 3]> x",
         constant("w", w3) + constant("b", b1) +
             transposeLine("tensor<fp32, [1, 1, 7]> y",
                           "bias = b, output_shape = " + intList({1, 1, 7}) + ", strides = " + intList({2})),
         {{"x", x3}},
         {{"y", at::conv_transpose1d(x3, w3, b1, Dims{2}, Dims{0}, Dims{1})}}},
        {"dilation widens the kernel",
         in1,
         constant("w", w1) + transposeLine("tensor<fp32, [1, 2, 8]> y", "dilations = " + intList({2})),
         {{"x", x1}},
         {{"y", at::conv_transpose1d(x1, w1, at::Tensor(), Dims{1}, Dims{0}, Dims{0}, 1, Dims{2})}}},
    };
    expectCases(cases);
}

std::string poolLine(const std::string& output, const std::string& operation, const std::string& arguments) {
    // The pools take the same kind of arguments, so the operation's name is a parameter. As in
    // convLine, arguments must not be empty because a comma follows it.
    return "            " + output + " = " + operation + "(" + arguments + ", x = x)[name = string(\"y\")];\n";
}

// Where the padding is even, libtorch's own pool applies it; where it is uneven, the input is
// padded first. For averages that choice matters, since cells added beforehand count as real input
// in libtorch's divisor.
TEST(ConvolutionOperationTest, PoolsMatchLibtorch) {
    const at::Tensor x1 = randomFloats({1, 2, 9}, 21);
    // For the padded averages, kernel {2, 3}, stride 2 and padding 1 give (4 + 2 - 2) / 2 + 1 = 3
    // rows and (5 + 2 - 3) / 2 + 1 = 3 columns.
    const at::Tensor x2 = randomFloats({1, 2, 4, 5}, 22);
    const at::Tensor x3 = randomFloats({1, 1, 3, 4, 5}, 23);
    // Rounding up with kernel 1 and stride 3 would give ceil((5 - 1) / 3) + 1 = 3 windows, but the
    // third would start at index 6, past the five elements. It has to be dropped, which leaves 2.
    const at::Tensor x5 = randomFloats({1, 1, 5}, 24);
    const at::Tensor xSequence = randomFloats({1, 4, 11}, 16);
    const at::Tensor wDepthwise = randomFloats({4, 1, 3}, 17);
    const at::Tensor bDepthwise = randomFloats({4}, 18);
    const std::string in1 = "tensor<fp32, [1, 2, 9]> x";
    const std::string in2 = "tensor<fp32, [1, 2, 4, 5]> x";
    // Spelled out for the pools because they require a pad_type, whereas conv falls back to valid
    // without one.
    const std::string valid = "pad_type = string(\"valid\")";
    // To average uneven \"same\" padding without the padded cells, a divisor of 1 turns avg_pool2d
    // into a window sum. Dividing the sum over the padded input by the same sum over padded ones
    // gives the mean of the real cells: the bottom left window has one real row and two real
    // columns, so it is divided by 2 and not by 6. In the l2_pool case the mean of the squares is
    // multiplied by 4, the size of the 2 x 2 window, to get their sum back before the root.
    const std::vector<ProgramCase> cases{
        {"max_pool 1-D with stride",
         in1,
         poolLine("tensor<fp32, [1, 2, 4]> y", "max_pool",
                  "kernel_sizes = " + intList({3}) + ", " + valid + ", strides = " + intList({2})),
         {{"x", x1}},
         {{"y", at::max_pool1d(x1, {3}, {2})}}},
        {"max_pool same pads unevenly with minus infinity",
         in2,
         poolLine("tensor<fp32, [1, 2, 4, 3]> y", "max_pool",
                  "kernel_sizes = " + intList({2, 3}) + ", pad_type = string(\"same\"), strides = " + intList({1, 2})),
         // height: 3 * 1 + 2 - 4 = 1 -> 0 + 1; width: 2 * 2 + 3 - 5 = 2 -> 1 + 1
         {{"x", x2}},
         {{"y", at::max_pool2d(at::constant_pad_nd(x2, {1, 1, 0, 1}, negativeInfinity), {2, 3}, {1, 2})}}},
        {"avg_pool counts padding by default",
         in2,
         poolLine("tensor<fp32, [1, 2, 3, 3]> y", "avg_pool",
                  "kernel_sizes = " + intList({2, 3}) + ", pad = " + intList({1, 1, 1, 1}) +
                      ", pad_type = string(\"custom\"), strides = " + intList({2, 2})),
         {{"x", x2}},
         {{"y", at::avg_pool2d(x2, {2, 3}, {2, 2}, {1, 1}, false, true)}}},
        {"avg_pool can leave padding out of the average",
         in2,
         poolLine("tensor<fp32, [1, 2, 3, 3]> y", "avg_pool",
                  "exclude_padding_from_average = bool(true), kernel_sizes = " + intList({2, 3}) + ", pad = " +
                      intList({1, 1, 1, 1}) + ", pad_type = string(\"custom\"), strides = " + intList({2, 2})),
         {{"x", x2}},
         {{"y", at::avg_pool2d(x2, {2, 3}, {2, 2}, {1, 1}, false, false)}}},
        {"avg_pool same excludes uneven padding",
         in2,
         poolLine("tensor<fp32, [1, 2, 4, 3]> y", "avg_pool",
                  "exclude_padding_from_average = bool(true), kernel_sizes = " + intList({2, 3}) +
                      ", pad_type = string(\"same\"), strides = " + intList({1, 2})),
         {{"x", x2}},
         {{"y", at::div(at::avg_pool2d(at::constant_pad_nd(x2, {1, 1, 0, 1}), {2, 3}, {1, 2}, {0, 0}, false, true, 1),
                        at::avg_pool2d(at::constant_pad_nd(at::ones({1, 1, 4, 5}), {1, 1, 0, 1}), {2, 3}, {1, 2},
                                       {0, 0}, false, true, 1))}}},
        {"ceil_mode keeps a last partial window",
         in1,
         poolLine("tensor<fp32, [1, 2, 5]> y", "avg_pool",
                  "ceil_mode = bool(true), kernel_sizes = " + intList({3}) + ", pad = " + intList({1, 1}) +
                      ", pad_type = string(\"custom\"), strides = " + intList({2})),
         {{"x", x1}},
         {{"y", at::avg_pool1d(x1, {3}, {2}, {1}, true, true)}}},
        {"ceil_mode never starts a window past the input",
         "tensor<fp32, [1, 1, 5]> x",
         poolLine("tensor<fp32, [1, 1, 2]> y", "max_pool",
                  "ceil_mode = bool(true), kernel_sizes = " + intList({1}) + ", " + valid +
                      ", strides = " + intList({3})),
         {{"x", x5}},
         {{"y", at::max_pool1d(x5, {1}, {3}, {0}, {1}, true)}}},
        {"l2_pool is the root of the window's sum of squares",
         in2,
         poolLine("tensor<fp32, [1, 2, 3, 2]> y", "l2_pool",
                  "kernel_sizes = " + intList({2, 2}) + ", " + valid + ", strides = " + intList({1, 2})),
         {{"x", x2}},
         {{"y", at::sqrt(at::mul(at::avg_pool2d(at::mul(x2, x2), {2, 2}, {1, 2}), 4))}}},
        {"3-D avg_pool with same padding",
         "tensor<fp32, [1, 1, 3, 4, 5]> x",
         poolLine("tensor<fp32, [1, 1, 3, 2, 3]> y", "avg_pool",
                  "kernel_sizes = " + intList({1, 2, 2}) +
                      ", pad_type = string(\"same\"), strides = " + intList({1, 2, 2})),
         // width: 2 * 2 + 2 - 5 = 1 -> 0 + 1
         {{"x", x3}},
         {{"y", at::avg_pool3d(at::constant_pad_nd(x3, {0, 1}), {1, 2, 2}, {1, 2, 2})}}},
    };
    expectCases(cases);
}

// Each program is built to break one rule of the convolutions or pools, and the text passed along
// must appear in the failure, so that a load failing for an unrelated reason does not count.
TEST(ConvolutionOperationTest, IllFittingWindowsFailTheLoad) {
    // A weight that fits x, with two input channels and a kernel shorter than 9, so the pad_type
    // cases that use it cannot fail over the weight.
    const at::Tensor w = randomFloats({3, 2, 3}, 31);
    const std::string in = "tensor<fp32, [1, 2, 9]> x";
    // This weight expects three input channels while x has two. The declared length 7 is what a
    // kernel of 3 gives, so the channels are the mismatch.
    expectLoadFailure(in,
                      constant("w", randomFloats({3, 3, 3}, 32)) +
                          convLine("tensor<fp32, [1, 3, 7]> y", "strides = " + intList({1})),
                      "y", "channels");
    expectLoadFailure(in, constant("w", w) + convLine("tensor<fp32, [1, 3, 7]> y", "pad_type = string(\"full\")"), "y",
                      "unknown pad_type \"full\"");
    // The convolution test accepts same_lower with the default version; naming ios15 is what makes
    // the same pad type unknown here.
    expectLoadFailure(in, constant("w", w) + convLine("tensor<fp32, [1, 3, 9]> y", "pad_type = string(\"same_lower\")"),
                      "y", "unknown pad_type \"same_lower\"", "ios15");
    // Valid padding adds nothing, so a kernel of 12 has no position on a length of 9: 9 - 12 + 1
    // is negative.
    expectLoadFailure(in,
                      constant("w", randomFloats({3, 2, 12}, 33)) +
                          convLine("tensor<fp32, [1, 3, 1]> y", "strides = " + intList({1})),
                      "y", "does not fit");
    // \"same\" already fixes the number of outputs at ceil(input / stride), which leaves no
    // partial last window for ceil_mode to decide about, and the combination is refused.
    expectLoadFailure(in,
                      poolLine("tensor<fp32, [1, 2, 4]> y", "max_pool",
                               "ceil_mode = bool(true), kernel_sizes = " + intList({3}) +
                                   ", pad_type = string(\"same\"), strides = " + intList({2})),
                      "y", "ceil_mode");
    // Leaving pad_type out is an error for a pool, although the same omission is valid for conv.
    expectLoadFailure(in, poolLine("tensor<fp32, [1, 2, 4]> y", "max_pool", "kernel_sizes = " + intList({3})), "y",
                      "missing required argument 'pad_type'");
}

} // namespace
} // namespace platform::coreml
