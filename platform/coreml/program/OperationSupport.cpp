/*
 * Checks and conversions that operation families share. Those that take a context validate
 * argument types and constants while an operation is prepared, and report through its fail, which
 * does not return. checkedIndices and normalizeAxes work on plain values and throw ProgramError
 * themselves.
 */
#include "platform/coreml/program/OperationSupport.h"

#include "platform/coreml/program/MilParser.h"

#include <algorithm>

namespace platform::coreml::program {

// Walks every value of the argument, so one unfit tensor in a variadic list fails the whole
// operation; the same holds for the three checks below.
void requireFloatingPoint(const OperationContext& context, std::string_view name) {
    for (const auto& type : context.types(name))
        if (!type.isTensor() || !isFloatingPoint(type.dataType))
            context.fail("argument '" + std::string(name) + "' must be a floating-point tensor, not " +
                         describeType(type));
}

void requireNumeric(const OperationContext& context, std::string_view name) {
    for (const auto& type : context.types(name))
        if (!isNumericTensor(type))
            context.fail("argument '" + std::string(name) + "' must be a numeric tensor, not " + describeType(type));
}

void requireBool(const OperationContext& context, std::string_view name) {
    for (const auto& type : context.types(name))
        if (!type.isTensor() || type.dataType != MilDataType::boolean)
            context.fail("argument '" + std::string(name) + "' must be a bool tensor, not " + describeType(type));
}

void requireValueTensor(const OperationContext& context, std::string_view name) {
    for (const auto& type : context.types(name))
        if (!type.isTensor() || type.dataType == MilDataType::string)
            context.fail("argument '" + std::string(name) + "' must be a tensor, not " + describeType(type));
}

void requireRank(const OperationContext& context, std::string_view name, std::size_t minimum, std::size_t maximum) {
    const MilType& type = context.type(name);
    // Both bounds are inclusive; equal bounds demand one exact rank.
    if (type.rank() < minimum || type.rank() > maximum)
        context.fail("argument '" + std::string(name) + "' has rank " + std::to_string(type.rank()) +
                     ", which the operation does not take");
}

at::Tensor checkedIndices(const at::Tensor& indices, std::int64_t dim) {
    // One pass over a copy: a decoder looks up one index per step, where
    // half a dozen tensor operations cost more than the lookup.
    at::Tensor result = indices.to(at::kLong, false, true).contiguous();
    // The forced copy keeps the wrapping below from changing the caller's tensor, and the
    // contiguous layout lets a plain pointer reach each element.
    std::int64_t* index = result.data_ptr<std::int64_t>();
    for (std::int64_t i = 0, count = result.numel(); i < count; ++i) {
        // Wraps once only: for dim 5, -1 becomes 4, while -6 becomes -1 and is rejected, as is 5.
        // With dim 0 no index passes.
        if (index[i] < 0) index[i] += dim;
        if (index[i] < 0 || index[i] >= dim)
            throw ProgramError("an index is out of range for a dimension of " + std::to_string(dim));
    }
    return result;
}

void checkValidateIndices(const OperationContext& context) {
    // The presence test comes first so that older opsets reject the flag as they would any unknown
    // argument. The value is then read only for the reader's own checks, and the result is
    // dropped.
    if (context.has("validate_indices") && context.opset() < 17) context.fail("unknown argument 'validate_indices'");
    (void)context.boolValue("validate_indices", false);
}

at::Tensor channelParameter(const OperationContext& context, std::string_view name, std::int64_t channels) {
    // The undefined tensor lets a caller tell an absent parameter from a given one.
    if (!context.has(name)) return {};
    const MilType& type = context.type(name);
    const at::Tensor* value = context.constant(name);
    // The order matters: the rank test must pass before shape[0] is read.
    if (value == nullptr || !type.isTensor() || !isFloatingPoint(type.dataType) || type.rank() != 1 ||
        !dimensionsMayMatch(type.shape[0], channels))
        context.fail("'" + std::string(name) + "' must be a constant float vector with one value per channel");
    // Half-precision parameters become single precision, matching how such values are computed at
    // run time.
    return value->to(at::kFloat);
}

std::vector<std::int64_t> normalizeAxes(const std::vector<std::int64_t>& axes, std::int64_t rank) {
    std::vector<std::int64_t> result;
    for (const std::int64_t axis : axes) {
        // Repeats are looked for after normalizing, so that two spellings of one axis collide: at
        // rank 4, 1 and -3 both mean axis 1. The result keeps the order given, and the error
        // quotes the axis as written.
        const std::int64_t normalized = normalizeAxis(axis, rank);
        if (std::find(result.begin(), result.end(), normalized) != result.end())
            throw ProgramError("axis " + std::to_string(axis) + " is listed twice");
        result.push_back(normalized);
    }
    return result;
}

} // namespace platform::coreml::program
