#pragma once

// One program function made ready to run: constants resolved, every
// operation prepared, dataflow bound to numbered slots. Immutable once
// built, so any number of threads may run it at the same time. Private:
// exposes libtorch.

#include "platform/coreml/program/FlexibleShapes.h"
#include "platform/coreml/program/Operation.h"

#include <string>
#include <vector>

namespace platform::coreml::program {

struct CompiledStep;

// A nested block of a control-flow step. Its values live in the function's
// slot table like any other; the step fills the input slots before each run
// of the block and reads the output slots after it.
struct CompiledBlock {
    std::vector<int> inputSlots;
    std::vector<MilType> inputTypes;
    std::vector<CompiledStep> steps;
    std::vector<int> outputSlots;
};

struct CompiledStep {
    // Steps with blocks are run by the interpreter itself instead of a
    // kernel: a branch runs one of its two blocks, a loop runs its
    // condition and body blocks until the condition is false.
    enum class Control { none, branch, loop };

    std::string operationType;
    std::string firstOutputName;
    int line = 0;
    Kernel kernel;
    std::vector<int> inputSlots;
    std::vector<int> outputSlots;
    std::vector<MilType> outputTypes;
    // Slots whose last reader is this step; they are dropped after it runs.
    std::vector<int> releasedSlots;
    Control control = Control::none;
    std::vector<CompiledBlock> blocks;
    // The operation's in-place form (PreparedOperation::inPlaceKernel),
    // kept while the function is loaded.
    Kernel inPlaceKernel;
    int inPlaceTarget = -1;
    // The operation's form that writes its result over its one input
    // (PreparedOperation::overwritingKernel), where that input is a value
    // this step reads last; it runs when, at run time, no other tensor
    // holds or views the input's memory and the runtime allocated it.
    Kernel overwritingKernel;
    // The operation's row window (PreparedOperation::rowWindow).
    std::optional<RowWindow> rowWindow;
};

struct CompiledValue {
    std::string name;
    MilType type;
    int slot = -1;
};

struct CompiledFunction {
    std::string name;
    int opset = 15;
    std::vector<CompiledValue> inputs;  // caller-fed tensors
    std::vector<CompiledValue> states;  // state inputs
    std::vector<CompiledValue> outputs; // in return order
    // The slot table as a run starts: constants filled in, the rest empty.
    std::vector<at::Tensor> initialSlots;
    std::vector<CompiledStep> steps;
    // Input shapes accepted beyond the declared types.
    FlexibleShapes flexibleShapes;
    // What became of the compressed constants, for the log.
    std::string compressedConstantsReport;

    // Runs the function on tensors given in the order of `inputs`, with the
    // buffers of the states in the order of `states` (written in place);
    // returns the outputs in order. Throws MLModelError when an operation
    // fails.
    std::vector<at::Tensor> run(std::vector<at::Tensor> inputValues, std::vector<at::Tensor> stateBuffers = {}) const;
};

// Checks a tensor produced at run time against a type; throws ProgramError
// on a rank or dimension mismatch.
void checkRuntimeShape(const at::Tensor& tensor, const MilType& type, const std::string& what);

// Whether a value can be written over: this handle is its only holder, no
// other tensor views its memory, the memory is the runtime's own (not a
// caller's array or a mapped weight file, which cannot be resized), and the
// value covers it densely in whatever layout (channels last after an image
// convolution).
bool soleOwner(const at::Tensor& value);

// "Operation conv producing "y" (model.mil line 12)", for errors.
std::string stepDescription(const CompiledStep& step);

// Runs one step's kernel (or the given form of it) on its arguments: its
// results in the step's element types, any error an MLModelError naming
// the step. Their shapes are not checked against the declared ones, so
// that a step can run on a band of its input's rows.
std::vector<at::Tensor> runStepKernel(const CompiledStep& step, const Kernel& kernel,
                                      const std::vector<at::Tensor>& arguments);

} // namespace platform::coreml::program
