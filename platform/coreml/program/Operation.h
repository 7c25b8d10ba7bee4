#pragma once

// The interface between the program loader and the operations it runs.
// Private to the ML runtime: it exposes libtorch.

#include "platform/coreml/program/MilProgram.h"
#include "platform/coreml/program/ProgramError.h"
#include "platform/coreml/program/ShapeInference.h"

#include <ATen/ATen.h>

#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace platform::coreml::program {

class Int8Weight;
class ReducedPrecisionWeight;

// The libtorch element type that holds values of a program type while the
// program runs. Half-precision values are computed in single precision;
// unsigned types without a libtorch twin are widened.
at::ScalarType computeType(MilDataType dataType);

// The tensors an operation receives at run time, in the positions the
// operation's context handed out at load time.
class KernelInputs {
public:
    explicit KernelInputs(std::span<const at::Tensor> tensors) : tensors_(tensors) {}
    const at::Tensor& operator[](int position) const { return tensors_[static_cast<std::size_t>(position)]; }
    std::span<const at::Tensor> range(int first, int count) const {
        return tensors_.subspan(static_cast<std::size_t>(first), static_cast<std::size_t>(count));
    }

private:
    std::span<const at::Tensor> tensors_;
};

using Kernel = std::function<std::vector<at::Tensor>(const KernelInputs&)>;

// One argument of an operation as the loader bound it.
struct BoundArgument {
    std::string name;
    bool isTuple = false;
    struct Item {
        MilType type;
        int position = -1;                    // in the kernel's inputs
        const at::Tensor* constant = nullptr; // value known at load time
        const std::string* text = nullptr;    // string constants
        // A product weight the loader keeps as int8; its slot holds nothing.
        std::shared_ptr<const Int8Weight> int8Weight;
        // A one-row product's weight the loader holds in reduced precision;
        // its slot holds nothing either.
        std::shared_ptr<const ReducedPrecisionWeight> reducedWeight;
    };
    std::vector<Item> items;
};

// What an operation sees while it is prepared at load time: its arguments
// with their types and, where known, their constant values. Every reader
// fails with a ProgramError naming the argument when it does not fit.
class OperationContext {
public:
    OperationContext(std::string_view operationType, int opset, std::vector<BoundArgument> arguments,
                     std::vector<MilType> declaredOutputs);

    std::string_view operationType() const { return operationType_; }
    int opset() const { return opset_; }
    const std::vector<MilType>& declaredOutputs() const { return declaredOutputs_; }

    bool has(std::string_view name) const { return find(name) != nullptr; }
    // The single value of a required argument.
    const MilType& type(std::string_view name) const;
    // All values of a variadic argument (a bare name counts as one).
    std::vector<MilType> types(std::string_view name) const;
    // Kernel input position of an argument; -1 when absent.
    int input(std::string_view name) const;
    // First position and count of a variadic argument's values.
    std::pair<int, int> inputs(std::string_view name) const;
    // The load-time value of an argument, or nullptr when absent or only
    // known at run time.
    const at::Tensor* constant(std::string_view name) const;
    // The load-time values of a variadic argument, nullptr where a value is
    // only known at run time.
    std::vector<const at::Tensor*> constants(std::string_view name) const;
    // The int8 form of a product weight the loader keeps as int8, or
    // nullptr; such an argument has no value at run time.
    std::shared_ptr<const Int8Weight> int8Weight(std::string_view name) const;
    // The reduced-precision form of a one-row product's weight, or nullptr;
    // such an argument has no value at run time.
    std::shared_ptr<const ReducedPrecisionWeight> reducedWeight(std::string_view name) const;

    // Readers of arguments that must be constants. The forms with a
    // fallback return it when the argument is absent.
    std::int64_t intValue(std::string_view name) const;
    std::int64_t intValue(std::string_view name, std::int64_t fallback) const;
    double floatValue(std::string_view name) const;
    double floatValue(std::string_view name, double fallback) const;
    bool boolValue(std::string_view name, bool fallback) const;
    std::string stringValue(std::string_view name) const;
    std::string stringValue(std::string_view name, std::string fallback) const;
    std::optional<std::vector<std::int64_t>> intList(std::string_view name) const;
    // The list when the argument is present and a constant; nothing when it
    // is absent or only known at run time.
    std::optional<std::vector<std::int64_t>> intListIfConstant(std::string_view name) const;
    std::optional<std::vector<bool>> boolList(std::string_view name) const;

    // Requires a tensor argument of one of the element types.
    void requireDataType(std::string_view name, std::initializer_list<MilDataType> allowed) const;
    [[noreturn]] void fail(const std::string& reason) const;

private:
    const BoundArgument* find(std::string_view name) const;
    const BoundArgument& require(std::string_view name) const;
    const at::Tensor& requireConstant(std::string_view name) const;

    std::string operationType_;
    int opset_;
    std::vector<BoundArgument> arguments_;
    std::vector<MilType> declaredOutputs_;
};

// How the rows of an operation's output (axis 2, the first spatial
// dimension of [batch, channels, rows, ...]) follow from the rows of its
// input 'x': output row r reads input rows r * stride - padBefore + i *
// dilation for i below kernel, rows outside the input reading as zero. A
// band of output rows can then be computed from a band of input rows.
struct RowWindow {
    int inputPosition = -1; // of 'x' among the kernel's inputs
    std::int64_t kernel = 1;
    std::int64_t stride = 1;
    std::int64_t dilation = 1;
    std::int64_t padBefore = 0;
    std::int64_t padAfter = 0;
};

// The result of preparing one operation: the types of its outputs and the
// kernel that computes them, with its constant parameters already read.
struct PreparedOperation {
    std::vector<MilType> outputTypes;
    Kernel kernel;
    // For a compressed constant whose value is scale × (data − offset) per
    // output row and block of inputs over int8 or uint8 data: that form,
    // so that a product can multiply the data in int8. The kernel then
    // reads no input but the data: it holds its parameters itself.
    struct Int8Form {
        int dataPosition = -1; // kernel input holding the data
        at::Tensor scale;      // float [outputs, blocks]
        at::Tensor offset;     // float [outputs, blocks]; undefined: none
    };
    std::optional<Int8Form> int8Form;
    // For an operation that makes a changed copy of one input (slice_update
    // of 'x'): a kernel that makes the change in that input itself and
    // returns nothing, and the input's position. The loader uses it to
    // change a state buffer in place instead of copying the whole buffer
    // out and back in around a small change.
    Kernel inPlaceKernel;
    int inPlaceTarget = -1;
    // For an elementwise operation of its one input 'x': a kernel that
    // writes the result over x and returns it. The runtime uses it where
    // nothing reads or holds x afterwards, so that the largest activations
    // of a network are not held twice.
    Kernel overwritingKernel;
    // For an operation whose output rows each read a fixed window of input
    // rows, with a padding that does not depend on the input's size: that
    // window. Set only where the kernel, given a band of x's rows, computes
    // the band of output rows that window arithmetic says it should.
    std::optional<RowWindow> rowWindow;
};

struct OperationParameter {
    std::string_view name;
    bool variadic = false;
};

// One entry of the operation table.
struct OperationDefinition {
    std::string_view name;
    // The first opset with this definition; the loader picks the newest
    // definition not newer than the function's opset.
    int sinceOpset = 15;
    // Every argument the operation accepts; any other fails the load.
    std::vector<OperationParameter> parameters;
    std::function<PreparedOperation(const OperationContext&)> prepare;
    // Pure operations whose inputs are all constants run once at load time.
    bool pure = true;
    // Older compressed-constant operations carry their parameters as
    // attributes instead of arguments.
    bool parametersAsAttributes = false;
};

// Helpers for operation tables.
inline OperationParameter variadic(std::string_view name) {
    return {name, true};
}
std::vector<std::int64_t> tensorToIntList(const at::Tensor& tensor);

} // namespace platform::coreml::program
