// quantize and dequantize: affine integer quantisation at run time.

#include "platform/coreml/program/OperationSupport.h"
#include "platform/coreml/program/OperationTables.h"

#include "platform/coreml/program/MilParser.h"

namespace platform::coreml::program {
namespace {

// Scale and zero point, as scalars or laid out along `axis` of the data.
struct QuantizationParameters {
    // Held in single precision whatever type the argument has, so that the arithmetic in both
    // directions runs in float.
    at::Tensor scale;
    at::Tensor zeroPoint; // undefined: 0
};

// Shared by both operations. Scale and zero point go through the same layout rules but separately,
// so one may be a scalar while the other is a vector along axis.
QuantizationParameters readParameters(const OperationContext& context, const MilType& data) {
    const auto rank = static_cast<std::int64_t>(data.rank());
    std::optional<std::int64_t> axis;
    if (context.has("axis")) axis = normalizeAxis(context.intValue("axis"), rank);
    auto laidOut = [&](const char* name) -> at::Tensor {
        const at::Tensor* value = context.constant(name);
        const MilType& type = context.type(name);
        if (value == nullptr) context.fail(std::string("'") + name + "' must be a constant");
        // A vector of one element counts as a scalar only when no axis is given; with an axis it
        // must match that dimension like any other vector.
        if (type.rank() == 0 || (type.rank() == 1 && type.shape[0] == 1 && !axis)) return value->reshape({});
        if (type.rank() != 1) context.fail(std::string("'") + name + "' must be a scalar or a vector");
        if (!axis) context.fail(std::string("a vector '") + name + "' needs 'axis'");
        if (!dimensionsMayMatch(type.shape[0], data.shape[static_cast<std::size_t>(*axis)]))
            context.fail(std::string("'") + name + "' needs one value per position along 'axis'");
        // Ones everywhere except at axis make the values broadcast along it: three scales on axis
        // 1 of {2, 3, 4} become {1, 3, 1}.
        std::vector<std::int64_t> view(data.rank(), 1);
        view[static_cast<std::size_t>(*axis)] = type.shape[0];
        return value->reshape(view);
    };
    QuantizationParameters parameters;
    requireFloatingPoint(context, "scale");
    parameters.scale = laidOut("scale").to(at::kFloat);
    // In float, adding or subtracting the zero point cannot wrap around as it could in 8 bits.
    if (context.has("zero_point")) parameters.zeroPoint = laidOut("zero_point").to(at::kFloat);
    return parameters;
}

PreparedOperation prepareQuantize(const OperationContext& context) {
    requireFloatingPoint(context, "input");
    const MilType& input = context.type("input");
    const std::string outputName = context.stringValue("output_dtype");
    // This check comes first because the lookup result below is dereferenced without a test.
    if (outputName != "int8" && outputName != "uint8") context.fail("unsupported output_dtype \"" + outputName + "\"");
    const MilDataType outputType = *milDataTypeFromName(outputName);
    if (context.has("zero_point") && context.type("zero_point").dataType != outputType)
        context.fail("'zero_point' must have the element type " + outputName);
    const QuantizationParameters parameters = readParameters(context, input);
    // The limits of the output type, applied while the value is still a float.
    const double low = outputType == MilDataType::int8 ? -128 : 0;
    const double high = outputType == MilDataType::int8 ? 127 : 255;
    const at::ScalarType target = computeType(outputType);
    const int ii = context.input("input");
    return singleOutput(tensorType(outputType, input.shape),
                        [ii, parameters, low, high, target](const KernelInputs& in) {
                            // Ties round to even.
                            at::Tensor value = at::round(at::div(in[ii].to(at::kFloat), parameters.scale));
                            if (parameters.zeroPoint.defined()) value = at::add(value, parameters.zeroPoint);
                            // Clamping has to precede the conversion, since a float outside the
                            // integer range has no defined result there. With scale 0.5 and zero
                            // point 10, 1.25 becomes 2 + 10 = 12, while a uint8 value of 300 is
                            // held at 255.
                            return std::vector{at::clamp(value, low, high).to(target)};
                        });
}

// Reverses the scaling of quantize but not its rounding or clamping: 12 with scale 0.5 and zero
// point 10 returns 1.0, not the original 1.25.
PreparedOperation prepareDequantize(const OperationContext& context) {
    const MilType& input = context.type("input");
    if (!input.isTensor() || (input.dataType != MilDataType::int8 && input.dataType != MilDataType::uint8))
        context.fail("'input' must be an int8 or uint8 tensor");
    if (context.has("zero_point") && context.type("zero_point").dataType != input.dataType)
        context.fail("'zero_point' must have the element type of 'input'");
    const QuantizationParameters parameters = readParameters(context, input);
    const int ii = context.input("input");
    // No argument names an output type, so the declared element type is that of scale.
    return singleOutput(tensorType(context.type("scale").dataType, input.shape),
                        [ii, parameters](const KernelInputs& in) {
                            at::Tensor value = in[ii].to(at::kFloat);
                            // The zero point is removed before scaling, the opposite order to
                            // quantize. A stored 3 with zero point 10 gives -7, which the float
                            // value can hold even for uint8 input.
                            if (parameters.zeroPoint.defined()) value = at::sub(value, parameters.zeroPoint);
                            return std::vector{at::mul(value, parameters.scale)};
                        });
}

} // namespace

// Only quantize lists output_dtype; dequantize takes its integer type from the input.
std::vector<OperationDefinition> quantizationOperations() {
    return {
        {"quantize", 17, {{"input"}, {"scale"}, {"zero_point"}, {"axis"}, {"output_dtype"}}, prepareQuantize},
        {"dequantize", 17, {{"input"}, {"scale"}, {"zero_point"}, {"axis"}}, prepareDequantize},
    };
}

} // namespace platform::coreml::program
