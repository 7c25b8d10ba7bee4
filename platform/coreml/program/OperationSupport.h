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

} // namespace platform::coreml::program
