// read_state, write_state and coreml_update_state. While a function runs,
// the slot of a state input holds the state object's own buffer in its
// storage type (half precision for fp16 states), so a write lands in the
// state and a later read in the same call sees it.

#include "platform/coreml/program/OperationSupport.h"
#include "platform/coreml/program/OperationTables.h"

#include "platform/coreml/program/MilParser.h"

namespace platform::coreml::program {
namespace {

const MilType& stateContents(const OperationContext& context, std::string_view name) {
    const MilType& type = context.type(name);
    if (type.kind != MilType::Kind::state || type.elements.size() != 1 || !type.elements[0].isTensor())
        context.fail("'" + std::string(name) + "' must be a state, not " + describeType(type));
    return type.elements[0];
}

void requireFits(const OperationContext& context, const MilType& contents, std::string_view name) {
    const MilType& value = context.type(name);
    if (!value.isTensor() || value.dataType != contents.dataType || value.rank() != contents.rank())
        context.fail("'" + std::string(name) + "' " + describeType(value) + " does not fit the state " +
                     describeType(contents));
    for (std::size_t i = 0; i < value.rank(); ++i)
        if (!dimensionsMayMatch(value.shape[i], contents.shape[i]))
            context.fail("'" + std::string(name) + "' " + describeType(value) + " does not fit the state " +
                         describeType(contents));
}

at::Tensor readBuffer(const at::Tensor& buffer, at::ScalarType computed) {
    return buffer.to(computed, /*non_blocking=*/false, /*copy=*/true);
}

void writeBuffer(const at::Tensor& buffer, const at::Tensor& value) {
    if (!buffer.defined()) throw ProgramError("the state has no buffer");
    if (buffer.sizes() != value.sizes())
        throw ProgramError("a value of shape " + describeShape(sizesOf(value)) + " cannot be written into a state of shape " +
                           describeShape(sizesOf(buffer)));
    // The state's storage type rounds the value, as the state keeps it.
    buffer.copy_(value);
}

PreparedOperation prepareReadState(const OperationContext& context) {
    const MilType contents = stateContents(context, "input");
    const at::ScalarType computed = computeType(contents.dataType);
    const int si = context.input("input");
    return singleOutput(contents, [si, computed](const KernelInputs& in) {
        return std::vector{readBuffer(in[si], computed)};
    });
}

PreparedOperation prepareWriteState(const OperationContext& context) {
    const MilType contents = stateContents(context, "input");
    requireFits(context, contents, "data");
    const int si = context.input("input");
    const int di = context.input("data");
    return {{}, [si, di](const KernelInputs& in) {
                writeBuffer(in[si], in[di]);
                return std::vector<at::Tensor>{};
            }};
}

// The converter's own spelling: a write followed by a read of the state.
PreparedOperation prepareUpdateState(const OperationContext& context) {
    const MilType contents = stateContents(context, "state");
    requireFits(context, contents, "value");
    const at::ScalarType computed = computeType(contents.dataType);
    const int si = context.input("state");
    const int vi = context.input("value");
    return singleOutput(contents, [si, vi, computed](const KernelInputs& in) {
        writeBuffer(in[si], in[vi]);
        return std::vector{readBuffer(in[si], computed)};
    });
}

OperationDefinition withSideEffects(OperationDefinition definition) {
    definition.pure = false;
    return definition;
}

} // namespace

std::vector<OperationDefinition> stateOperations() {
    return {
        withSideEffects({"read_state", 18, {{"input"}}, prepareReadState}),
        withSideEffects({"write_state", 18, {{"input"}, {"data"}}, prepareWriteState}),
        withSideEffects({"coreml_update_state", 18, {{"state"}, {"value"}}, prepareUpdateState}),
    };
}

} // namespace platform::coreml::program
