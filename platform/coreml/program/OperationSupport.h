#pragma once

// Small helpers the operation families share. Private: exposes libtorch.

#include "platform/coreml/program/Operation.h"

#include <string>

namespace platform::coreml::program {

inline Shape sizesOf(const at::Tensor& tensor) {
    return Shape(tensor.sizes().begin(), tensor.sizes().end());
}

inline bool isNumericTensor(const MilType& type) {
    return type.isTensor() && type.dataType != MilDataType::string && type.dataType != MilDataType::boolean;
}

// Argument checks that fail the load naming the argument.
void requireFloatingPoint(const OperationContext& context, std::string_view name);
void requireNumeric(const OperationContext& context, std::string_view name);
void requireBool(const OperationContext& context, std::string_view name);
// Any tensor but a string one.
void requireValueTensor(const OperationContext& context, std::string_view name);
void requireRank(const OperationContext& context, std::string_view name, std::size_t minimum, std::size_t maximum);

// An operation with one output.
inline PreparedOperation singleOutput(MilType type, Kernel kernel) {
    return {{std::move(type)}, std::move(kernel)};
}

// Absolute axes for a list of possibly negative ones; fails on repeats.
std::vector<std::int64_t> normalizeAxes(const std::vector<std::int64_t>& axes, std::int64_t rank);

inline bool isStatic(const Shape& shape) {
    for (const std::int64_t dimension : shape)
        if (dimension == unknownDimension) return false;
    return true;
}

// A per-channel vector laid out along axis 1 of a tensor of `rank`, so that
// it broadcasts over the other axes.
inline at::Tensor channelView(const at::Tensor& parameter, std::int64_t rank) {
    std::vector<std::int64_t> shape(static_cast<std::size_t>(rank), 1);
    shape[1] = parameter.numel();
    return parameter.reshape(shape);
}

// Indices as int64 with negatives wrapped; anything still outside 0..dim-1
// throws ProgramError instead of reaching memory it must not.
at::Tensor checkedIndices(const at::Tensor& indices, std::int64_t dim);

// Reads the 'validate_indices' flag of the indexing operations (from ios17).
// Indices are checked either way: reaching past the data is never an option.
void checkValidateIndices(const OperationContext& context);

// A constant vector argument with one value per channel of `channels`
// (unknown channels accept any length); an undefined tensor when absent.
at::Tensor channelParameter(const OperationContext& context, std::string_view name, std::int64_t channels);

} // namespace platform::coreml::program
