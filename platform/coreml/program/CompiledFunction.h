#pragma once

// One program function made ready to run: constants resolved, every
// operation prepared, dataflow bound to numbered slots. Immutable once
// built, so any number of threads may run it at the same time. Private:
// exposes libtorch.

#include "platform/coreml/program/Operation.h"

#include <string>
#include <vector>

namespace platform::coreml::program {

struct CompiledStep {
    std::string operationType;
    std::string firstOutputName;
    int line = 0;
    Kernel kernel;
    std::vector<int> inputSlots;
    std::vector<int> outputSlots;
    std::vector<MilType> outputTypes;
    // Slots whose last reader is this step; they are dropped after it runs.
    std::vector<int> releasedSlots;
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

    // Runs the function on tensors given in the order of `inputs`; returns
    // the outputs in order. Throws MLModelError when an operation fails.
    std::vector<at::Tensor> run(std::vector<at::Tensor> inputValues) const;
};

// Checks a tensor produced at run time against a type; throws ProgramError
// on a rank or dimension mismatch.
void checkRuntimeShape(const at::Tensor& tensor, const MilType& type, const std::string& what);

} // namespace platform::coreml::program
