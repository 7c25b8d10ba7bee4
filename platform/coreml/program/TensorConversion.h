#pragma once

// Conversions between the runtime's tensors and everything around them:
// literals, weight blobs and caller arrays. Private: exposes libtorch.

#include "platform/coreml/MLMultiArray.h"
#include "platform/coreml/program/MilProgram.h"
#include "platform/coreml/program/WeightFile.h"

#include <ATen/ATen.h>

#include <optional>
#include <string>

namespace platform::coreml::program {

// A constant as the program holds it: a tensor, or text for strings.
struct ConstantValue {
    at::Tensor tensor;
    std::optional<std::string> text;
};

// An inline literal of a tensor type (not a weight reference). Values are
// narrowed to the declared element type exactly as the file states them.
// Throws ProgramError for values that do not fit the type.
ConstantValue literalToConstant(const MilLiteral& literal);

// A weight blob read as the declared tensor type. Throws ProgramError when
// the blob's data type or size does not fit the declaration. With the file
// given, data that needs no conversion (int8, uint8, int16, int32, fp32)
// stays in the file's private mapping instead of being copied, and the
// tensor keeps the file open.
at::Tensor blobToTensor(const WeightFile::Blob& blob, const MilType& declared,
                        const std::shared_ptr<const WeightFile>& file = nullptr);

// A caller's array as a fresh contiguous tensor of the program type's
// compute element type; no memory is shared with the array.
at::Tensor multiArrayToTensor(const MLMultiArray& array, MilDataType programType);
// Writes a tensor into an array of the same element count, converting to
// the array's data type and honouring its strides.
void writeTensor(const at::Tensor& tensor, MLMultiArray& array);
// The tensor as an array of `type` without a copy, when it can be handed
// over: dense, of the element type the array holds, and with its memory
// referenced by nothing else (so never a constant of a program, a state or
// a view of another value). The array takes the tensor over and keeps its
// memory alive. Nothing, and the tensor left as it was, when it needs
// writeTensor instead.
std::shared_ptr<MLMultiArray> adoptTensor(at::Tensor&& tensor, MLMultiArrayDataType type);
// The multi-array data type that carries values of a program type, or
// nothing when no multi-array can.
std::optional<MLMultiArrayDataType> multiArrayTypeFor(MilDataType programType);

} // namespace platform::coreml::program
