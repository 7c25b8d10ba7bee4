/*
 * Executes a compiled function by walking its steps in order over one table of tensor slots. The
 * public entry copies the initial table, puts the caller's inputs and state buffers into it, runs
 * the steps and reads the outputs back from their slots. Each step gathers its arguments from the
 * table, goes through a wrapper that checks its results and names the step in errors, then stores
 * the results and empties the slots it releases. Control-flow steps recurse into nested blocks
 * that share the same table. The table is local to one run, so concurrent runs do not write to
 * each other's slots.
 */
#include "platform/coreml/program/CompiledFunction.h"

#include "platform/coreml/MLModelError.h"
#include "platform/coreml/program/MilParser.h"
#include "platform/coreml/program/OperationProfile.h"

#include <c10/core/InferenceMode.h>
#include <c10/util/Exception.h>

namespace platform::coreml::program {
namespace {

std::string tensorShape(const at::Tensor& tensor) {
    Shape shape(tensor.sizes().begin(), tensor.sizes().end());
    return describeShape(shape);
}

} // namespace

// A rank mismatch keeps the loop from starting, so no dimension is read past the tensor's rank.
// With [unknown, 3] declared, [5, 3] passes, while [5, 4] and [3] throw. The element type is not
// checked here.
void checkRuntimeShape(const at::Tensor& tensor, const MilType& type, const std::string& what) {
    bool matches = tensor.dim() == static_cast<std::int64_t>(type.shape.size());
    for (std::size_t i = 0; matches && i < type.shape.size(); ++i)
        matches = type.shape[i] == unknownDimension || type.shape[i] == tensor.size(static_cast<std::int64_t>(i));
    if (!matches)
        throw ProgramError(what + " has shape " + tensorShape(tensor) + " but is declared " + describeType(type));
}

// The two counts catch different sharing: a second handle raises the tensor's own count, while a
// view is a separate tensor that raises only the storage's count. The defined() test has to come
// first, since an empty handle has no storage to ask.
bool soleOwner(const at::Tensor& value) {
    return value.defined() && value.use_count() == 1 && value.storage().use_count() == 1 &&
           value.storage().resizable() && value.is_non_overlapping_and_dense();
}

std::string stepDescription(const CompiledStep& step) {
    return "Operation " + step.operationType + " producing \"" + step.firstOutputName + "\" (model.mil line " +
           std::to_string(step.line) + ")";
}

namespace {

// Runs what produces a step's results, checks them against the step's
// outputs, and names the step in any error.
template <typename Produce>
std::vector<at::Tensor> guarded(const CompiledStep& step, bool checkShapes, Produce&& produce) {
    std::vector<at::Tensor> results;
    try {
        results = produce();
        // The count must match before anything is indexed by result position: the loop below reads
        // outputTypes that way, and runSteps stores into outputSlots that way.
        if (results.size() != step.outputSlots.size())
            throw ProgramError("produced " + std::to_string(results.size()) + " outputs instead of " +
                               std::to_string(step.outputSlots.size()));
        for (std::size_t i = 0; i < results.size(); ++i) {
            const at::ScalarType wanted = computeType(step.outputTypes[i].dataType);
            // Converts only on a difference, so a result already in the declared element type
            // keeps its memory and is not copied.
            if (results[i].scalar_type() != wanted) results[i] = results[i].to(wanted);
            if (checkShapes) checkRuntimeShape(results[i], step.outputTypes[i], "its output");
        }
    } catch (const c10::Error& error) {
        // c10::Error derives from std::exception, so this handler must stay ahead of the general
        // one to drop the backtrace from the message.
        throw MLModelError(MLModelError::Code::generic,
                           stepDescription(step) + " failed: " + error.what_without_backtrace());
    } catch (const MLModelError&) {
        // An error from a step in a nested block arrives here already naming that inner step;
        // passing it on unchanged keeps the innermost name and the error code.
        throw;
    } catch (const std::exception& error) {
        throw MLModelError(MLModelError::Code::generic, stepDescription(step) + " failed: " + error.what());
    }
    return results;
}

} // namespace

std::vector<at::Tensor> runStepKernel(const CompiledStep& step, const Kernel& kernel,
                                      const std::vector<at::Tensor>& arguments) {
    return guarded(step, false, [&] { return kernel(KernelInputs(arguments)); });
}

namespace {

// Declared early because the calls are mutually recursive: runSteps calls runControl, which calls
// runBlock, which calls runSteps on the block's steps.
void runSteps(const std::vector<CompiledStep>& steps, std::vector<at::Tensor>& slots);

// Accepts one value of any rank and element type: [1, 1] is flattened to [1] and its element read
// as a double, where anything but zero counts as true.
bool truthOf(const at::Tensor& predicate) {
    if (predicate.numel() != 1)
        throw ProgramError("the condition has " + std::to_string(predicate.numel()) + " values instead of one");
    return predicate.reshape({-1})[0].item<double>() != 0;
}

// Runs a block on the given values; returns its outputs.
std::vector<at::Tensor> runBlock(const CompiledBlock& block, const std::vector<at::Tensor>& inputs,
                                 std::vector<at::Tensor>& slots) {
    // Inputs are matched to slots by position, so there must be at least as many values as input
    // slots. The caller still holds its own handles meanwhile, so a value stored without
    // conversion fails soleOwner and is not overwritten inside the block.
    for (std::size_t i = 0; i < block.inputSlots.size(); ++i) {
        const at::ScalarType wanted = computeType(block.inputTypes[i].dataType);
        at::Tensor value = inputs[i].scalar_type() == wanted ? inputs[i] : inputs[i].to(wanted);
        checkRuntimeShape(value, block.inputTypes[i], "block input " + std::to_string(i + 1));
        slots[static_cast<std::size_t>(block.inputSlots[i])] = std::move(value);
    }
    runSteps(block.steps, slots);
    std::vector<at::Tensor> outputs;
    for (const int slot : block.outputSlots) outputs.push_back(slots[static_cast<std::size_t>(slot)]);
    return outputs;
}

// A branch passes no values in, so its blocks read what they need straight from the shared table.
// A loop feeds the body's outputs to the next condition check and body run; if the condition is
// false at once, the arguments come back unchanged as the results.
std::vector<at::Tensor> runControl(const CompiledStep& step, const std::vector<at::Tensor>& arguments,
                                   std::vector<at::Tensor>& slots) {
    if (step.control == CompiledStep::Control::branch)
        return runBlock(step.blocks[truthOf(arguments.at(0)) ? 0 : 1], {}, slots);
    std::vector<at::Tensor> values = arguments;
    while (truthOf(runBlock(step.blocks[0], values, slots).at(0))) values = runBlock(step.blocks[1], values, slots);
    return values;
}

void runSteps(const std::vector<CompiledStep>& steps, std::vector<at::Tensor>& slots) {
    std::vector<at::Tensor> arguments;
    for (const CompiledStep& step : steps) {
        // Dropping the previous step's handles first matters for soleOwner: a leftover copy would
        // make a value look shared and rule out overwriting it.
        arguments.clear();
        // The input of a step that may overwrite it is this step's to keep:
        // nothing reads it after this step.
        for (const int slot : step.inputSlots)
            arguments.push_back(slot < 0                 ? at::Tensor()
                                : step.overwritingKernel ? std::move(slots[static_cast<std::size_t>(slot)])
                                                         : slots[static_cast<std::size_t>(slot)]);
        // Tested after the move out of the slot, as the slot's own handle would otherwise count as
        // a second holder. When the answer is no, the ordinary kernel runs on the same arguments.
        const bool overwrite = step.overwritingKernel && soleOwner(arguments[0]);
        const bool profiling = OperationProfile::enabled();
        const auto started = profiling ? std::chrono::steady_clock::now() : std::chrono::steady_clock::time_point();
        std::vector<at::Tensor> results = guarded(step, true, [&] {
            return overwrite                                     ? step.overwritingKernel(KernelInputs(arguments))
                   : step.control == CompiledStep::Control::none ? step.kernel(KernelInputs(arguments))
                                                                 : runControl(step, arguments, slots);
        });
        // A step that throws is not recorded. The time of a control-flow step includes its nested
        // steps, which are also recorded themselves, so the entries overlap. By shape, a key looks
        // like "conv [1,64,32,32]".
        if (profiling) {
            const auto elapsed = std::chrono::steady_clock::now() - started;
            if (OperationProfile::byShape() && !results.empty() && results[0].defined()) {
                std::string key = step.operationType + " [";
                for (std::int64_t d = 0; d < results[0].dim(); ++d)
                    key += (d > 0 ? "," : "") + std::to_string(results[0].size(d));
                OperationProfile::record(key + "]", elapsed);
            } else {
                OperationProfile::record(step.operationType, elapsed);
            }
        }
        for (std::size_t i = 0; i < results.size(); ++i)
            slots[static_cast<std::size_t>(step.outputSlots[i])] = std::move(results[i]);
        // Release follows the storing of results, so a slot that is both written and released by
        // this step ends up empty.
        for (const int slot : step.releasedSlots) slots[static_cast<std::size_t>(slot)] = at::Tensor();
    }
}

} // namespace

// Only the counts are checked here, before any slot is filled. Taking the vectors by value lets a
// caller move its tensors in, leaving the slot as their only holder.
std::vector<at::Tensor> CompiledFunction::run(std::vector<at::Tensor> inputValues,
                                              std::vector<at::Tensor> stateBuffers) const {
    if (inputValues.size() != inputs.size())
        throw MLModelError(MLModelError::Code::featureType, "The function takes " + std::to_string(inputs.size()) +
                                                                " inputs, not " + std::to_string(inputValues.size()) +
                                                                ".");
    if (stateBuffers.size() != states.size())
        throw MLModelError(MLModelError::Code::featureType, "The function keeps " + std::to_string(states.size()) +
                                                                " states, not " + std::to_string(stateBuffers.size()) +
                                                                ".");
    // No autograd bookkeeping: a prediction never asks for gradients.
    const c10::InferenceMode inferenceMode;
    // Copies handles, not data. The function's own handle to each constant keeps its use count
    // above one, so soleOwner refuses to let a step overwrite a constant.
    std::vector<at::Tensor> slots = initialSlots;
    for (std::size_t i = 0; i < inputs.size(); ++i)
        slots[static_cast<std::size_t>(inputs[i].slot)] = std::move(inputValues[i]);
    for (std::size_t i = 0; i < states.size(); ++i)
        slots[static_cast<std::size_t>(states[i].slot)] = std::move(stateBuffers[i]);
    runSteps(steps, slots);
    std::vector<at::Tensor> result;
    result.reserve(outputs.size());
    // Copied rather than moved, because two outputs may share a slot and a move would leave the
    // second one empty.
    for (const auto& output : outputs) result.push_back(slots[static_cast<std::size_t>(output.slot)]);
    return result;
}

} // namespace platform::coreml::program
