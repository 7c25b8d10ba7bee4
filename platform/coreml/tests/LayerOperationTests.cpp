// Normalisations, einsum, attention and the parametric activations, checked
// against libtorch run directly or against values worked out by hand.

#include "OperationTestSupport.h"

#include <cmath>
#include <limits>

namespace platform::coreml {
namespace {

using namespace testsupport;

// Each case holds a name, the program's input declarations, its body, the values fed in and the
// values expected of y. Batch and instance norm are compared with libtorch, l2_norm and
// local_response_norm with sums worked out by hand.
TEST(LayerOperationTest, NormalizationsMatchTheirDefinitions) {
    const at::Tensor x4 = randomFloats({2, 3, 2, 4}, 1);
    const at::Tensor x3 = randomFloats({2, 3, 5}, 2);
    // Mean, variance, gamma and beta have three values each, one per channel, to match dimension 1
    // of both x4 and x3. A change to the channel count of either input has to be made here too.
    const at::Tensor mean = randomFloats({3}, 3);
    // batch_norm divides by the root of variance plus epsilon, and a negative sum there would turn
    // the channel into NaN. Adding 1.5 shifts the random values upward, away from that.
    const at::Tensor variance = at::add(randomFloats({3}, 4), 1.5);
    const at::Tensor gamma = randomFloats({3}, 5);
    const at::Tensor beta = randomFloats({3}, 6);
    // A scalar of rank 0, a hundred times the 1e-5 that the cases without an epsilon argument
    // expect. Where a program names e, the libtorch call beside it must be given the same 1e-3.
    const at::Tensor eps = floats({1e-3}, {});
    // One position with the channels 1, 2 and 3, whose squares are 1, 4 and 9. The window sum is
    // divided by the window's size even where the edge cuts the window short: with size 2 the
    // first channel gives 1 / (1 + 1/2) = 1/1.5 and the second 2 / (1 + 5/2) = 2/3.5.
    const at::Tensor channels = floats({1, 2, 3}, {1, 3, 1});
    // In the libtorch calls, false after the variance makes batch_norm use the given statistics,
    // while true makes instance_norm compute them from the input. The transposed case feeds x3
    // with its last two dimensions swapped and the program swaps them back, so the result expected
    // is that of x3 itself. The epsilon of l2_norm, 0x1.6p+3, is 11: large enough to tell the
    // places apart, as 3 and 4 have the norm 6 with it inside the root but 5 + 11 = 16 with it
    // outside.
    const std::vector<ProgramCase> cases{
        {"batch_norm with gamma, beta and epsilon inside the root",
         "tensor<fp32, [2, 3, 2, 4]> x",
         constant("m", mean) + constant("v", variance) + constant("g", gamma) + constant("b", beta) +
             constant("e", eps) +
             line("tensor<fp32, [2, 3, 2, 4]> y = batch_norm(beta = b, epsilon = e, gamma = g, mean = m, variance = v, "
                  "x = x)[name = string(\"y\")];"),
         {{"x", x4}},
         {{"y", at::batch_norm(x4, gamma, beta, mean, variance, false, 0, 1e-3, false)}}},
        {"batch_norm on rank 3 with the defaults",
         "tensor<fp32, [2, 3, 5]> x",
         constant("m", mean) + constant("v", variance) +
             line("tensor<fp32, [2, 3, 5]> y = batch_norm(mean = m, variance = v, x = x)[name = string(\"y\")];"),
         {{"x", x3}},
         {{"y", at::batch_norm(x3, {}, {}, mean, variance, false, 0, 1e-5, false)}}},
        {"batch_norm over a transposed sequence, its channels innermost",
         "tensor<fp32, [2, 5, 3]> x",
         constant("m", mean) + constant("v", variance) + constant("g", gamma) + constant("b", beta) +
             line("tensor<int32, [3]> p = const()[val = tensor<int32, [3]>([0, 2, 1])];") +
             line("tensor<fp32, [2, 3, 5]> t = transpose(perm = p, x = x)[name = string(\"t\")];") +
             line("tensor<fp32, [2, 3, 5]> y = batch_norm(beta = b, gamma = g, mean = m, variance = v, x = t)[name = "
                  "string(\"y\")];"),
         {{"x", x3.transpose(1, 2).contiguous()}},
         {{"y", at::batch_norm(x3, gamma, beta, mean, variance, false, 0, 1e-5, false)}}},
        {"instance_norm over the spatial dimensions of each channel",
         "tensor<fp32, [2, 3, 2, 4]> x",
         constant("g", gamma) + constant("b", beta) + constant("e", eps) +
             line("tensor<fp32, [2, 3, 2, 4]> y = instance_norm(beta = b, epsilon = e, gamma = g, x = x)[name = "
                  "string(\"y\")];"),
         {{"x", x4}},
         {{"y", at::instance_norm(x4, gamma, beta, {}, {}, true, 0, 1e-3, false)}}},
        {"instance_norm on rank 3",
         "tensor<fp32, [2, 3, 5]> x",
         line("tensor<fp32, [2, 3, 5]> y = instance_norm(x = x)[name = string(\"y\")];"),
         {{"x", x3}},
         {{"y", at::instance_norm(x3, {}, {}, {}, {}, true, 0, 1e-5, false)}}},
        {"l2_norm over the last three dimensions, epsilon inside the root",
         "tensor<fp32, [2, 1, 1, 2]> x",
         line("fp32 e = const()[val = fp32(0x1.6p+3)];") +
             line("tensor<fp32, [2, 1, 1, 2]> y = l2_norm(epsilon = e, x = x)[name = string(\"y\")];"),
         // sqrt(9 + 16 + 11) = 6 and sqrt(36 + 64 + 11) = sqrt(111)
         {{"x", floats({3, 4, 6, 8}, {2, 1, 1, 2})}},
         {{"y", floats({0.5, 4.0 / 6, 6 / std::sqrt(111.0), 8 / std::sqrt(111.0)}, {2, 1, 1, 2})}}},
        {"local_response_norm with an even window reaches back further",
         "tensor<fp32, [1, 3, 1]> x",
         line("fp32 one = const()[val = fp32(0x1p+0)];") +
             line("tensor<fp32, [1, 3, 1]> y = local_response_norm(alpha = one, beta = one, k = one, size = int32(2), "
                  "x = x)[name = string(\"y\")];"),
         // sums of squares over channels c-1..c: 1, 5, 13
         {{"x", channels}},
         {{"y", floats({1 / 1.5, 2 / 3.5, 3 / 7.5}, {1, 3, 1})}}},
        {"local_response_norm with an odd window and the default exponent",
         "tensor<fp32, [1, 3, 1]> x",
         line("fp32 one = const()[val = fp32(0x1p+0)];") +
             line("tensor<fp32, [1, 3, 1]> y = local_response_norm(alpha = one, size = int32(3), x = x)[name = "
                  "string(\"y\")];"),
         // sums over c-1..c+1: 5, 14, 13
         {{"x", channels}},
         {{"y",
           floats({1 / std::pow(1 + 5.0 / 3, 0.75), 2 / std::pow(1 + 14.0 / 3, 0.75), 3 / std::pow(1 + 13.0 / 3, 0.75)},
                  {1, 3, 1})}}},
    };
    expectCases(cases);
}

// An equation is recognised by how its letters are shared, not by which they are: ijk,kjl->ijl is
// chw,whr->chr with i for c, j for h, k for w and l for r. The expected values come from operands
// expanded beforehand, so the program's own broadcasting is held against an explicit one.
TEST(LayerOperationTest, EinsumTakesItsTwoProductsUnderAnyLetters) {
    const at::Tensor a4 = randomFloats({2, 3, 4, 5}, 11);
    // The second operand has w before h, the reverse of the first. For each n and h this is a 3x5
    // matrix times a 5x6 one, summed over w, and its batch of 1 serves both batches of a4.
    const at::Tensor b4 = randomFloats({1, 5, 4, 6}, 12);
    const at::Tensor a3 = randomFloats({3, 4, 5}, 13);
    // In the order w, h, r: the height of 1 stands for all four heights of a3.
    const at::Tensor b3 = randomFloats({5, 1, 2}, 14);
    const std::vector<ProgramCase> cases{
        {"nchw,nwhu->nchu with a broadcast batch",
         "tensor<fp32, [2, 3, 4, 5]> a, tensor<fp32, [1, 5, 4, 6]> b",
         line("tensor<fp32, [2, 3, 4, 6]> y = einsum(equation = string(\"nchw,nwhu->nchu\"), values = (a, b))[name = "
              "string(\"y\")];"),
         {{"a", a4}, {"b", b4}},
         {{"y", at::einsum("nchw,nwhu->nchu", {a4, b4.expand({2, 5, 4, 6})})}}},
        {"chw,whr->chr written with other letters and a broadcast height",
         "tensor<fp32, [3, 4, 5]> a, tensor<fp32, [5, 1, 2]> b",
         line("tensor<fp32, [3, 4, 2]> y = einsum(equation = string(\"ijk,kjl->ijl\"), values = (a, b))[name = "
              "string(\"y\")];"),
         {{"a", a3}, {"b", b3}},
         {{"y", at::einsum("chw,whr->chr", {a3, b3.expand({5, 4, 2})})}}},
    };
    expectCases(cases);
    // An ordinary batched matrix product with shapes that agree, so the equation alone is at
    // fault. Here the shared letter that is kept, b, leads both operands; in the accepted products
    // h follows c in the first and w in the second.
    expectLoadFailure("tensor<fp32, [3, 4, 5]> a, tensor<fp32, [3, 5, 2]> b",
                      line("tensor<fp32, [3, 4, 2]> y = einsum(equation = string(\"bij,bjk->bik\"), values = (a, "
                           "b))[name = string(\"y\")];"),
                      "y", "unsupported equation");
}

// Three queries over five keys give 3x5 weights for each batch and head. The values are 6 wide
// against 4 for queries and keys, so an output width taken from the wrong operand would show.
TEST(LayerOperationTest, ScaledDotProductAttentionWithAndWithoutAMask) {
    const at::Tensor q = randomFloats({2, 2, 3, 4}, 21);
    const at::Tensor k = randomFloats({2, 2, 5, 4}, 22);
    const at::Tensor v = randomFloats({2, 2, 5, 6}, 23);
    // The first query sees two keys, the second three and the last all five. Each row needs at
    // least one true value: a softmax over nothing but minus infinity is NaN.
    const at::Tensor causal = bools({1, 1, 0, 0, 0, 1, 1, 1, 0, 0, 1, 1, 1, 1, 1}, {3, 5});
    // Each batch has its own mask, and the dimension of 1 spreads it over both heads.
    const at::Tensor additive = randomFloats({2, 1, 3, 5}, 24);
    // A false position takes no part: the same as adding minus infinity.
    const at::Tensor causalAsFloat = at::where(causal, at::zeros({}), at::full({}, -INFINITY));
    // The libtorch function returns the output and the attention weights; only the output is
    // compared.
    auto reference = [&](const c10::optional<at::Tensor>& mask) {
        return std::get<0>(at::_scaled_dot_product_attention_math(q, k, v, mask));
    };
    const std::string inputs =
        "tensor<fp32, [2, 2, 3, 4]> q, tensor<fp32, [2, 2, 5, 4]> k, tensor<fp32, [2, 2, 5, 6]> v";
    // The bool mask is a constant inside the program and the float mask an input given at run
    // time, so a mask is covered from both sources.
    const std::vector<ProgramCase> cases{
        {"no mask",
         inputs,
         line("tensor<fp32, [2, 2, 3, 6]> y = scaled_dot_product_attention(key = k, query = q, value = v)[name = "
              "string(\"y\")];"),
         {{"q", q}, {"k", k}, {"v", v}},
         {{"y", reference(c10::nullopt)}}},
        {"a bool mask keeps the true positions",
         inputs,
         constant("m", causal) +
             line("tensor<fp32, [2, 2, 3, 6]> y = scaled_dot_product_attention(attn_mask = m, key = k, query = q, "
                  "value = v)[name = string(\"y\")];"),
         {{"q", q}, {"k", k}, {"v", v}},
         {{"y", reference(causalAsFloat)}}},
        {"a float mask is added and broadcasts",
         inputs + ", tensor<fp32, [2, 1, 3, 5]> m",
         line("tensor<fp32, [2, 2, 3, 6]> y = scaled_dot_product_attention(attn_mask = m, key = k, query = q, "
              "value = v)[name = string(\"y\")];"),
         {{"q", q}, {"k", k}, {"v", v}, {"m", additive}},
         {{"y", reference(additive)}}},
    };
    expectCases(cases);
    // The body is the one that loads and runs above without a mask. Only the last argument, ios17,
    // differs, so the operation must be refused for that setting and not for its text.
    expectLoadFailure(inputs,
                      line("tensor<fp32, [2, 2, 3, 6]> y = scaled_dot_product_attention(key = k, query = q, value = "
                           "v)[name = string(\"y\")];"),
                      "y", "Unsupported ML program operation: scaled_dot_product_attention", "ios17");
}

TEST(LayerOperationTest, ParametricActivationsUseTheirParameters) {
    // Values on both sides of zero and zero itself; 0.5 falls exactly on the threshold of
    // thresholded_relu, and 3 lies above the upper bound of 2 in clamped_relu.
    const at::Tensor x = floats({-2, -0.5, 0, 0.5, 1, 3}, {6});
    // 0x1.8p-1 is 0.75 and 0x1p+1 is 2, the numbers the expected values below are written with.
    // Activations that take alpha alone leave b unused.
    const std::string parameters =
        line("fp32 a = const()[val = fp32(0x1.8p-1)];") + line("fp32 b = const()[val = fp32(0x1p+1)];");
    // The arguments are joined directly to "x = x", so they must end in a comma and a space:
    // "alpha = a, " for elu gives elu(alpha = a, x = x).
    auto activation = [&](const std::string& name, const std::string& arguments) {
        return parameters + line("tensor<fp32, [6]> y = " + name + "(" + arguments + "x = x)[name = string(\"y\")];");
    };
    const std::string input = "tensor<fp32, [6]> x";
    // clamped_relu scales negatives by alpha and caps at beta: -2 gives -1.5 and 3 gives 2. In
    // scaled_tanh beta multiplies x inside the tanh and alpha the result. sigmoid_hard declares
    // its own a, 1/6 in single precision, and b, 0.5, and so leaves out the shared declarations of
    // the same names. The gelu case joins both modes into one output, the first six values from
    // tanh and the last six from the sigmoid.
    const std::vector<ProgramCase> cases{
        {"leaky_relu", input, activation("leaky_relu", "alpha = a, "), {{"x", x}}, {{"y", at::leaky_relu(x, 0.75)}}},
        {"elu", input, activation("elu", "alpha = a, "), {{"x", x}}, {{"y", at::elu(x, 0.75)}}},
        {"thresholded_relu keeps values equal to alpha",
         input,
         parameters + line("fp32 half = const()[val = fp32(0x1p-1)];") +
             line("tensor<fp32, [6]> y = thresholded_relu(alpha = half, x = x)[name = string(\"y\")];"),
         {{"x", x}},
         {{"y", floats({0, 0, 0, 0.5, 1, 3}, {6})}}},
        {"clamped_relu",
         input,
         activation("clamped_relu", "alpha = a, beta = b, "),
         {{"x", x}},
         {{"y", floats({-1.5, -0.375, 0, 0.5, 1, 2}, {6})}}},
        {"linear_activation",
         input,
         activation("linear_activation", "alpha = a, beta = b, "),
         {{"x", x}},
         {{"y", at::add(at::mul(x, 0.75), 2)}}},
        {"scaled_tanh",
         input,
         activation("scaled_tanh", "alpha = a, beta = b, "),
         {{"x", x}},
         {{"y", at::mul(at::tanh(at::mul(x, 2)), 0.75)}}},
        {"sigmoid_hard with PyTorch's hardsigmoid parameters",
         input,
         line("fp32 a = const()[val = fp32(0x1.555556p-3)];") + line("fp32 b = const()[val = fp32(0x1p-1)];") +
             line("tensor<fp32, [6]> y = sigmoid_hard(alpha = a, beta = b, x = x)[name = string(\"y\")];"),
         {{"x", x}},
         {{"y", at::hardsigmoid(x)}}},
        {"gelu approximations",
         input,
         line("tensor<fp32, [6]> t = gelu(mode = string(\"TANH_APPROXIMATION\"), x = x)[name = string(\"t\")];") +
             line(
                 "tensor<fp32, [6]> s = gelu(mode = string(\"SIGMOID_APPROXIMATION\"), x = x)[name = string(\"s\")];") +
             line("tensor<int32, [1]> ax = const()[val = tensor<int32, [1]>([0])];") +
             line("tensor<fp32, [12]> y = concat(axis = int32(0), values = (t, s))[name = string(\"y\")];"),
         {{"x", x}},
         {{"y", at::cat({at::gelu(x, "tanh"), at::mul(x, at::sigmoid(at::mul(x, 1.702)))})}}},
    };
    // The loop that follows passes x alone. Operations that take beta as well lack both there, and
    // the message must still name alpha.
    expectCases(cases);
    // Without their parameters these fail instead of guessing them.
    for (const std::string name :
         {"leaky_relu", "elu", "thresholded_relu", "clamped_relu", "linear_activation", "scaled_tanh", "sigmoid_hard"})
        expectLoadFailure(input, line("tensor<fp32, [6]> y = " + name + "(x = x)[name = string(\"y\")];"), "y",
                          "missing required argument 'alpha'");
}

} // namespace
} // namespace platform::coreml
