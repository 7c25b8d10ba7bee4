// linear, matmul and einsum.

#include "platform/coreml/program/Int8Weight.h"
#include "platform/coreml/program/MatrixProducts.h"
#include "platform/coreml/program/OperationSupport.h"
#include "platform/coreml/program/OperationTables.h"
#include "platform/coreml/program/ReducedPrecisionWeight.h"

#include "platform/coreml/program/MilParser.h"

#include <cctype>
#include <set>

namespace platform::coreml::program {
namespace {

// x [..., inputs] times an int8 weight [outputs, inputs], transposed, plus
// `bias` where defined.
at::Tensor int8Product(const at::Tensor& x, const Int8Weight& weight, const at::Tensor& bias = at::Tensor()) {
    // Folds the leading axes into rows and restores them afterwards. With 8 inputs and 5 outputs,
    // an 'x' of [2, 3, 8] becomes [6, 8], then [6, 5], then [2, 3, 5].
    std::vector<std::int64_t> shape(x.sizes().begin(), x.sizes().end());
    const at::Tensor rows = x.reshape({-1, weight.inputs()});
    shape.back() = weight.outputs();
    return weight.multiply(rows, bias).reshape(shape);
}

// Integer products go through double: libtorch's CPU matrix kernels are
// floating-point only.
at::Tensor floatingForProduct(const at::Tensor& tensor) {
    // Floating-point tensors pass through in their own precision. Callers convert the other
    // operand to the type returned here, so the choice for 'x' sets the type of the whole product.
    return tensor.is_floating_point() ? tensor : tensor.to(at::kDouble);
}

// Checks the shapes once, then chooses one of three kernels: a reduced-precision weight first,
// then an int8 weight, then an ordinary tensor. The first two carry the weight object in the
// kernel and don't read the weight input.
PreparedOperation prepareLinear(const OperationContext& context) {
    requireNumeric(context, "x");
    requireNumeric(context, "weight");
    const MilType& x = context.type("x");
    const MilType& weight = context.type("weight");
    if (x.rank() < 1) context.fail("'x' must have rank 1 or more");
    if (weight.rank() != 2) context.fail("'weight' must have rank 2");
    if (!dimensionsMayMatch(x.shape.back(), weight.shape[1]))
        context.fail("'x' " + describeType(x) + " does not fit 'weight' " + describeType(weight));
    if (context.has("bias")) {
        requireNumeric(context, "bias");
        const MilType& bias = context.type("bias");
        if (bias.rank() != 1 || !dimensionsMayMatch(bias.shape[0], weight.shape[0]))
            context.fail("'bias' " + describeType(bias) + " does not fit 'weight' " + describeType(weight));
    }
    Shape output = x.shape;
    // Just the last axis changes, from the inputs to the outputs of the weight, which is laid out
    // as [outputs, inputs].
    output.back() = weight.shape[0];
    const int xi = context.input("x");
    const int wi = context.input("weight");
    // Negative when there is no bias; the kernels test for this and pass an undefined tensor
    // instead.
    const int bi = context.input("bias");
    if (const auto reduced = context.reducedWeight("weight"))
        return singleOutput(tensorType(x.dataType, output), [xi, bi, reduced](const KernelInputs& in) {
            return std::vector{reduced->multiply(in[xi], bi >= 0 ? in[bi] : at::Tensor())};
        });
    if (const auto int8 = context.int8Weight("weight"))
        return singleOutput(tensorType(x.dataType, output), [xi, bi, int8](const KernelInputs& in) {
            return std::vector{int8Product(in[xi].to(at::kFloat), *int8, bi >= 0 ? in[bi] : at::Tensor())};
        });
    return singleOutput(tensorType(x.dataType, output), [xi, wi, bi](const KernelInputs& in) {
        const at::Tensor x = floatingForProduct(in[xi]);
        const at::Tensor weight = in[wi].to(x.scalar_type());
        const at::Tensor bias = bi >= 0 ? in[bi].to(x.scalar_type()) : at::Tensor();
        // For an 'x' that fits the weight, an element count equal to the inputs means that the
        // leading axes are all 1. An 'x' of [1, 1, 512] with a weight of [1000, 512] goes in as a
        // vector of 512 and comes back as [1, 1, 1000].
        if (x.numel() == weight.size(1) && weight.dim() == 2) {
            // One row, as in every step of a decoding loop: a matrix-vector
            // product reads the weight once where the general product with
            // a single row costs several times as much.
            std::vector<std::int64_t> shape(x.sizes().begin(), x.sizes().end());
            shape.back() = weight.size(0);
            const at::Tensor row = x.reshape({-1});
            return std::vector{matrixVectorProduct(weight, row, bias).reshape(shape)};
        }
        return std::vector{at::linear(x, weight, bias)};
    });
}

// Works out the output shape on padded copies of the operand shapes, then picks a kernel by
// whether 'y' is an int8 weight and how it is oriented.
PreparedOperation prepareMatmul(const OperationContext& context) {
    requireNumeric(context, "x");
    requireNumeric(context, "y");
    const bool transposeX = context.boolValue("transpose_x", false);
    const bool transposeY = context.boolValue("transpose_y", false);
    const MilType& x = context.type("x");
    const MilType& y = context.type("y");
    if (x.rank() < 1 || y.rank() < 1) context.fail("'x' and 'y' must have rank 1 or more");
    if ((transposeX && x.rank() < 2) || (transposeY && y.rank() < 2))
        context.fail("a rank-1 operand cannot be transposed");

    MilDataType outputType = x.dataType;
    if (x.dataType != y.dataType) {
        const bool xConstant = context.constant("x") != nullptr;
        const bool yConstant = context.constant("y") != nullptr;
        const bool mixedFloats = isFloatingPoint(x.dataType) && isFloatingPoint(y.dataType);
        // Mixed types need opset 17, two floating-point operands and exactly one constant. The
        // output then takes the type of the operand that isn't constant: a float16 constant 'x'
        // with a float32 'y' is declared float32.
        if (context.opset() < 17 || !mixedFloats || xConstant == yConstant)
            context.fail("'x' and 'y' differ in element type");
        outputType = xConstant ? y.dataType : x.dataType;
    }

    Shape xs = x.shape;
    Shape ys = y.shape;
    // Swapped before the padding below, so that the padded axis isn't mistaken for a real one;
    // rank-1 operands were refused a transpose above.
    if (transposeX) std::swap(xs[xs.size() - 1], xs[xs.size() - 2]);
    if (transposeY) std::swap(ys[ys.size() - 1], ys[ys.size() - 2]);
    const bool xVector = xs.size() == 1;
    const bool yVector = ys.size() == 1;
    // A vector acts as a single row on the left and a single column on the right, and the added
    // axis is left out of the output. An 'x' of [3] with 'y' [3, 4] is treated as [1, 3] x [3, 4]
    // and gives [4].
    if (xVector) xs.insert(xs.begin(), 1);
    if (yVector) ys.push_back(1);
    if (!dimensionsMayMatch(xs.back(), ys[ys.size() - 2]))
        context.fail("inner dimensions of 'x' " + describeType(x) + " and 'y' " + describeType(y) + " differ");
    Shape output = broadcastShapes(Shape(xs.begin(), xs.end() - 2), Shape(ys.begin(), ys.end() - 2));
    if (!xVector) output.push_back(xs[xs.size() - 2]);
    if (!yVector) output.push_back(ys.back());

    const int xi = context.input("x");
    const int yi = context.input("y");
    // int8Product multiplies by the transposed [outputs, inputs] weight, which is what transpose_y
    // asks for, so the weight can stay int8. `int8` remains in scope in the else branch.
    if (const auto int8 = context.int8Weight("y"); int8 && transposeY && !xVector) {
        return singleOutput(tensorType(outputType, output), [xi, transposeX, int8](const KernelInputs& in) {
            at::Tensor x = in[xi].to(at::kFloat);
            if (transposeX) x = x.transpose(-1, -2);
            return std::vector{int8Product(x, *int8)};
        });
    } else if (int8) {
        // For other orientations the weight is expanded once, while preparing, and kept by the
        // kernel, so predictions don't repeat the work at the price of holding the larger tensor.
        const at::Tensor expanded = int8->expand();
        return singleOutput(tensorType(outputType, output),
                            [xi, expanded, transposeX, transposeY](const KernelInputs& in) {
                                at::Tensor x = floatingForProduct(in[xi]);
                                at::Tensor y = expanded.to(x.scalar_type());
                                if (transposeX) x = x.transpose(-1, -2);
                                if (transposeY) y = y.transpose(-1, -2);
                                return std::vector{at::matmul(x, y)};
                            });
    }
    return singleOutput(tensorType(outputType, output), [xi, yi, transposeX, transposeY](const KernelInputs& in) {
        at::Tensor x = floatingForProduct(in[xi]);
        // Both operands must have one element type for the product, and 'x' decides it.
        at::Tensor y = in[yi].to(x.scalar_type());
        if (transposeX) x = x.transpose(-1, -2);
        if (transposeY) y = y.transpose(-1, -2);
        return std::vector{batchedMatrixProduct(x, y)};
    });
}

// The two products einsum takes, up to the letters used:
// "nchw,nwhu->nchu" and "chw,whr->chr" — a batched matmul over the H axis.
bool isSupportedEquation(const std::string& equation, std::size_t rank) {
    // Spaces are dropped first, so "nchw, nwhu -> nchu" is accepted too.
    std::string text;
    for (const char c : equation)
        if (c != ' ') text += c;
    const auto comma = text.find(',');
    const auto arrow = text.find("->");
    if (comma == std::string::npos || arrow == std::string::npos || comma > arrow) return false;
    const std::string a = text.substr(0, comma);
    const std::string b = text.substr(comma + 1, arrow - comma - 1);
    const std::string out = text.substr(arrow + 2);
    // Must come before the letters are picked by position below. A second comma ends up inside a
    // term and fails the letter test that follows.
    if (a.size() != rank || b.size() != rank || out.size() != rank) return false;
    for (const std::string* term : {&a, &b, &out})
        for (const char c : *term)
            if (!std::isalpha(static_cast<unsigned char>(c))) return false;
    // `rank` has to be 3 or 4, as the unsigned subtraction would wrap for less; prepareEinsum
    // tests this first in the same condition.
    const std::size_t o = rank - 3; // 1 when there is a leading batch letter
    const char c = a[o], h = a[o + 1], w = a[o + 2], u = b[o + 2];
    std::set<char> letters{c, h, w, u};
    if (o == 1) letters.insert(a[0]);
    // The letters must be distinct: five with a batch letter, four without. In "nchw,nwhw->nchw" u
    // equals w, which leaves four instead of five, so it is refused.
    if (letters.size() != rank + 1) return false;
    std::string expectedB, expectedOut;
    if (o == 1) {
        expectedB += a[0];
        expectedOut += a[0];
    }
    // With the letters read from the first term, the other two are fully determined: "nchw" and u
    // give "nwhu" and "nchu". Upper and lower case count as different letters.
    expectedB += {w, h, u};
    expectedOut += {c, h, u};
    return b == expectedB && out == expectedOut;
}

// Computes the product as a matmul with H moved into the batch axes: transpose both operands,
// multiply, transpose back.
PreparedOperation prepareEinsum(const OperationContext& context) {
    requireFloatingPoint(context, "values");
    const std::vector<MilType> values = context.types("values");
    if (values.size() != 2) context.fail("'values' must hold two tensors");
    const MilType& a = values[0];
    const MilType& b = values[1];
    const std::size_t rank = a.rank();
    const std::string equation = context.stringValue("equation");
    if ((rank != 3 && rank != 4) || b.rank() != rank || !isSupportedEquation(equation, rank))
        context.fail("unsupported equation \"" + equation + "\"");
    // Work as [*B, H, C, W] x [*B, H, W, U].
    const std::size_t o = rank - 3;
    if (!dimensionsMayMatch(a.shape[o + 2], b.shape[o]))
        context.fail("the contracted dimensions of " + describeType(a) + " and " + describeType(b) + " differ");
    Shape batch = broadcastShapes(Shape(a.shape.begin(), a.shape.begin() + static_cast<std::ptrdiff_t>(o)),
                                  Shape(b.shape.begin(), b.shape.begin() + static_cast<std::ptrdiff_t>(o)));
    // H acts as a batch axis, so a length of 1 on either side broadcasts against the other.
    const Shape heights = broadcastShapes({a.shape[o + 1]}, {b.shape[o + 1]});
    Shape output = batch;
    output.insert(output.end(), {a.shape[o], heights[0], b.shape[o + 2]});
    // The two tensors occupy neighbouring kernel inputs, at `first` and `first + 1`.
    const auto [first, count] = context.inputs("values");
    (void)count;
    const auto offset = static_cast<std::int64_t>(o);
    return singleOutput(tensorType(a.dataType, output), [first, offset](const KernelInputs& in) {
        // For [2, 8, 4, 16] and [2, 16, 4, 32] the operands become [2, 4, 8, 16] and [2, 4, 16,
        // 32]. Their product [2, 4, 8, 32] is turned back into [2, 8, 4, 32].
        const at::Tensor left = in[first].transpose(offset, offset + 1);      // [*B, H, C, W]
        const at::Tensor right = in[first + 1].transpose(offset, offset + 1); // [*B, H, W, U]
        // The two values may differ in floating-point type; the first sets the type of the
        // product, in line with the declared output.
        const at::Tensor right2 = right.to(left.scalar_type());
        return std::vector{at::matmul(left, right2).transpose(offset, offset + 1)};
    });
}

} // namespace

// Binds the names to their prepare functions. The einsum operands form one variadic argument,
// which is why prepareEinsum reads them as a list and checks their number itself.
std::vector<OperationDefinition> linearAlgebraOperations() {
    return {
        {"linear", 15, {{"x"}, {"weight"}, {"bias"}}, prepareLinear},
        {"matmul", 15, {{"x"}, {"y"}, {"transpose_x"}, {"transpose_y"}}, prepareMatmul},
        {"einsum", 15, {variadic("values"), {"equation"}}, prepareEinsum},
    };
}

} // namespace platform::coreml::program
