// linear and matmul.

#include "platform/coreml/program/OperationSupport.h"
#include "platform/coreml/program/OperationTables.h"

#include "platform/coreml/program/MilParser.h"

namespace platform::coreml::program {
namespace {

// Integer products go through double: libtorch's CPU matrix kernels are
// floating-point only.
at::Tensor floatingForProduct(const at::Tensor& tensor) {
    return tensor.is_floating_point() ? tensor : tensor.to(at::kDouble);
}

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
    output.back() = weight.shape[0];
    const int xi = context.input("x");
    const int wi = context.input("weight");
    const int bi = context.input("bias");
    return singleOutput(tensorType(x.dataType, output), [xi, wi, bi](const KernelInputs& in) {
        const at::Tensor x = floatingForProduct(in[xi]);
        const at::Tensor weight = in[wi].to(x.scalar_type());
        const at::Tensor bias = bi >= 0 ? in[bi].to(x.scalar_type()) : at::Tensor();
        return std::vector{at::linear(x, weight, bias)};
    });
}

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
        if (context.opset() < 17 || !mixedFloats || xConstant == yConstant)
            context.fail("'x' and 'y' differ in element type");
        outputType = xConstant ? y.dataType : x.dataType;
    }

    Shape xs = x.shape;
    Shape ys = y.shape;
    if (transposeX) std::swap(xs[xs.size() - 1], xs[xs.size() - 2]);
    if (transposeY) std::swap(ys[ys.size() - 1], ys[ys.size() - 2]);
    const bool xVector = xs.size() == 1;
    const bool yVector = ys.size() == 1;
    if (xVector) xs.insert(xs.begin(), 1);
    if (yVector) ys.push_back(1);
    if (!dimensionsMayMatch(xs.back(), ys[ys.size() - 2]))
        context.fail("inner dimensions of 'x' " + describeType(x) + " and 'y' " + describeType(y) + " differ");
    Shape output = broadcastShapes(Shape(xs.begin(), xs.end() - 2), Shape(ys.begin(), ys.end() - 2));
    if (!xVector) output.push_back(xs[xs.size() - 2]);
    if (!yVector) output.push_back(ys.back());

    const int xi = context.input("x");
    const int yi = context.input("y");
    return singleOutput(tensorType(outputType, output), [xi, yi, transposeX, transposeY](const KernelInputs& in) {
        at::Tensor x = floatingForProduct(in[xi]);
        at::Tensor y = in[yi].to(x.scalar_type());
        if (transposeX) x = x.transpose(-1, -2);
        if (transposeY) y = y.transpose(-1, -2);
        return std::vector{at::matmul(x, y)};
    });
}

} // namespace

std::vector<OperationDefinition> linearAlgebraOperations() {
    return {
        {"linear", 15, {{"x"}, {"weight"}, {"bias"}}, prepareLinear},
        {"matmul", 15, {{"x"}, {"y"}, {"transpose_x"}, {"transpose_y"}}, prepareMatmul},
    };
}

} // namespace platform::coreml::program
