/*
 * Chooses the ATen type in which each MIL data type is computed, and gives checked access to the
 * bound arguments of one operation. Lookups start at find, which reports absence as null, or at
 * require, which turns it into a ProgramError through fail. The typed readers build on
 * requireConstant, so they need values already known as constants, while input and inputs return
 * positions instead. Overloads with a fallback use it for an absent argument, not for a malformed
 * one.
 */
#include "platform/coreml/program/Operation.h"

#include "platform/coreml/program/MilParser.h"

namespace platform::coreml::program {

// Picks a type that holds the narrower formats' values: small floats widen to float and sub-byte
// integers to a byte of the same signedness. ATen's classic integer types above a byte are signed,
// so uint16 moves up to 32 bits (65535 exceeds the 16-bit maximum of 32767) and uint32 to 64 bits.
at::ScalarType computeType(MilDataType dataType) {
    switch (dataType) {
    case MilDataType::boolean:
        return at::kBool;
    case MilDataType::fp16:
    case MilDataType::fp32:
    case MilDataType::bf16:
    case MilDataType::fp8e4m3fn:
    case MilDataType::fp8e5m2:
        return at::kFloat;
    case MilDataType::fp64:
        return at::kDouble;
    case MilDataType::int4:
    case MilDataType::int8:
        return at::kChar;
    case MilDataType::uint1:
    case MilDataType::uint2:
    case MilDataType::uint3:
    case MilDataType::uint4:
    case MilDataType::uint6:
    case MilDataType::uint8:
        return at::kByte;
    case MilDataType::int16:
        return at::kShort;
    case MilDataType::uint16:
    case MilDataType::int32:
        return at::kInt;
    case MilDataType::uint32:
    case MilDataType::int64:
    case MilDataType::uint64:
        return at::kLong;
    case MilDataType::string:
        return at::kByte;
    }
    // Reached by a value that matches no case, which is then computed as float.
    return at::kFloat;
}

// Flattens any rank in row-major order, so {{1, 2}, {3, 4}} gives {1, 2, 3, 4}, and an empty
// tensor gives an empty list. A floating-point tensor would be truncated by the conversion, so
// intList rejects those before calling.
std::vector<std::int64_t> tensorToIntList(const at::Tensor& tensor) {
    // Read on every prediction (slice bounds, shapes): the usual integer
    // lists are read in place.
    if (tensor.is_contiguous() && tensor.scalar_type() == at::kInt) {
        const auto* data = tensor.data_ptr<std::int32_t>();
        return {data, data + tensor.numel()};
    }
    // Reshaping can return a strided view, for example of every second element; contiguous() packs
    // it so that the pointer range below reads the right values. The named tensor also keeps that
    // memory alive during the copy.
    const at::Tensor flat = tensor.reshape({-1}).to(at::kLong).contiguous();
    const auto* data = flat.data_ptr<std::int64_t>();
    return {data, data + flat.numel()};
}

OperationContext::OperationContext(std::string_view operationType, int opset, std::vector<BoundArgument> arguments,
                                   std::vector<MilType> declaredOutputs)
    : operationType_(operationType), opset_(opset), arguments_(std::move(arguments)),
      declaredOutputs_(std::move(declaredOutputs)) {}

// Always throws, which is why callers can dereference a pointer or index an item right after their
// check.
void OperationContext::fail(const std::string& reason) const {
    throw ProgramError(reason);
}

// The first argument of that name wins. The pointer refers into this context's own list, so it
// must not outlive the context.
const BoundArgument* OperationContext::find(std::string_view name) const {
    for (const auto& argument : arguments_)
        if (argument.name == name) return &argument;
    return nullptr;
}

const BoundArgument& OperationContext::require(std::string_view name) const {
    const BoundArgument* argument = find(name);
    if (argument == nullptr) fail("missing required argument '" + std::string(name) + "'");
    return *argument;
}

const MilType& OperationContext::type(std::string_view name) const {
    const BoundArgument& argument = require(name);
    if (argument.items.size() != 1) fail("argument '" + std::string(name) + "' takes one value");
    return argument.items[0].type;
}

std::vector<MilType> OperationContext::types(std::string_view name) const {
    std::vector<MilType> result;
    for (const auto& item : require(name).items) result.push_back(item.type);
    return result;
}

// Returns -1 for an absent argument, so callers must test for it before using the position. A
// present argument with zero or several items fails instead.
int OperationContext::input(std::string_view name) const {
    const BoundArgument* argument = find(name);
    if (argument == nullptr) return -1;
    if (argument->items.size() != 1) fail("argument '" + std::string(name) + "' takes one value");
    return argument->items[0].position;
}

// Returns the first position and the count: items at 3, 4 and 5 give {3, 3}. The pair describes
// the items only when their positions are consecutive, which is not checked here.
std::pair<int, int> OperationContext::inputs(std::string_view name) const {
    const BoundArgument& argument = require(name);
    if (argument.items.empty()) fail("argument '" + std::string(name) + "' has no values");
    return {argument.items.front().position, static_cast<int>(argument.items.size())};
}

// Null covers three cases alike: no such argument, an item count other than one, or a value that
// is not constant. Use requireConstant where those should be errors.
const at::Tensor* OperationContext::constant(std::string_view name) const {
    const BoundArgument* argument = find(name);
    if (argument == nullptr || argument->items.size() != 1) return nullptr;
    return argument->items[0].constant;
}

// Keeps one entry per item in order, with null for an item that has no constant, so callers must
// check each entry.
std::vector<const at::Tensor*> OperationContext::constants(std::string_view name) const {
    std::vector<const at::Tensor*> result;
    for (const auto& item : require(name).items) result.push_back(item.constant);
    return result;
}

// The returned pointer shares ownership, so the weight can outlive this context.
std::shared_ptr<const Int8Weight> OperationContext::int8Weight(std::string_view name) const {
    const BoundArgument* argument = find(name);
    if (argument == nullptr || argument->items.size() != 1) return nullptr;
    return argument->items[0].int8Weight;
}

std::shared_ptr<const ReducedPrecisionWeight> OperationContext::reducedWeight(std::string_view name) const {
    const BoundArgument* argument = find(name);
    if (argument == nullptr || argument->items.size() != 1) return nullptr;
    return argument->items[0].reducedWeight;
}

const at::Tensor& OperationContext::requireConstant(std::string_view name) const {
    const BoundArgument& argument = require(name);
    if (argument.items.size() != 1 || argument.items[0].constant == nullptr)
        fail("argument '" + std::string(name) + "' must be a constant");
    return *argument.items[0].constant;
}

std::int64_t OperationContext::intValue(std::string_view name) const {
    const at::Tensor& value = requireConstant(name);
    // Counts elements rather than rank, so both 5 and [[5]] are accepted. Bool needs its own test
    // because it is not a floating-point type and would otherwise pass as an integer.
    if (value.numel() != 1 || value.is_floating_point() || value.scalar_type() == at::kBool)
        fail("argument '" + std::string(name) + "' must be one integer");
    return value.reshape({-1})[0].item<std::int64_t>();
}

std::int64_t OperationContext::intValue(std::string_view name, std::int64_t fallback) const {
    return has(name) ? intValue(name) : fallback;
}

// Integer constants are accepted and converted, so 3 reads as 3.0; bools are refused.
double OperationContext::floatValue(std::string_view name) const {
    const at::Tensor& value = requireConstant(name);
    if (value.numel() != 1 || value.scalar_type() == at::kBool)
        fail("argument '" + std::string(name) + "' must be one number");
    return value.reshape({-1})[0].item<double>();
}

double OperationContext::floatValue(std::string_view name, double fallback) const {
    return has(name) ? floatValue(name) : fallback;
}

bool OperationContext::boolValue(std::string_view name, bool fallback) const {
    if (!has(name)) return fallback;
    const at::Tensor& value = requireConstant(name);
    if (value.numel() != 1 || value.scalar_type() != at::kBool)
        fail("argument '" + std::string(name) + "' must be one bool");
    return value.reshape({-1})[0].item<bool>();
}

// Strings come from the item's text, not from a tensor, so requireConstant is not used here.
std::string OperationContext::stringValue(std::string_view name) const {
    const BoundArgument& argument = require(name);
    if (argument.items.size() != 1 || argument.items[0].text == nullptr)
        fail("argument '" + std::string(name) + "' must be a constant string");
    return *argument.items[0].text;
}

std::string OperationContext::stringValue(std::string_view name, std::string fallback) const {
    return has(name) ? stringValue(name) : fallback;
}

// An absent argument gives nullopt, while a present but empty list gives an empty vector. A rank-0
// value 7 reads as {7}; higher ranks are refused because flattening would lose their shape.
std::optional<std::vector<std::int64_t>> OperationContext::intList(std::string_view name) const {
    if (!has(name)) return std::nullopt;
    const at::Tensor& value = requireConstant(name);
    if (value.is_floating_point() || value.scalar_type() == at::kBool || value.dim() > 1)
        fail("argument '" + std::string(name) + "' must be a list of integers");
    return tensorToIntList(value);
}

// Checking constant first turns a value known only at run time into nullopt, where intList would
// fail. A constant of the wrong type or rank still fails.
std::optional<std::vector<std::int64_t>> OperationContext::intListIfConstant(std::string_view name) const {
    if (constant(name) == nullptr) return std::nullopt;
    return intList(name);
}

std::optional<std::vector<bool>> OperationContext::boolList(std::string_view name) const {
    if (!has(name)) return std::nullopt;
    const at::Tensor& value = requireConstant(name);
    if (value.scalar_type() != at::kBool || value.dim() > 1)
        fail("argument '" + std::string(name) + "' must be a list of bools");
    std::vector<bool> result;
    const at::Tensor flat = value.reshape({-1}).contiguous();
    for (std::int64_t i = 0; i < flat.numel(); ++i) result.push_back(flat[i].item<bool>());
    return result;
}

void OperationContext::requireDataType(std::string_view name, std::initializer_list<MilDataType> allowed) const {
    const BoundArgument& argument = require(name);
    for (const auto& item : argument.items) {
        bool ok = false;
        // The isTensor test matters because a MilType of another kind still has a dataType, fp32
        // by default, and a list could otherwise pass as an fp32 tensor.
        for (const MilDataType type : allowed) ok = ok || (item.type.isTensor() && item.type.dataType == type);
        if (!ok)
            fail("argument '" + std::string(name) + "' of type " + describeType(item.type) +
                 " has an element type the operation does not take");
    }
}

} // namespace platform::coreml::program
