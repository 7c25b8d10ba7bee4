#include "platform/coreml/program/CompiledFunction.h"

#include "platform/coreml/MLModelError.h"
#include "platform/coreml/program/MilParser.h"

#include <c10/util/Exception.h>

namespace platform::coreml::program {
namespace {

std::string tensorShape(const at::Tensor& tensor) {
    Shape shape(tensor.sizes().begin(), tensor.sizes().end());
    return describeShape(shape);
}

} // namespace

void checkRuntimeShape(const at::Tensor& tensor, const MilType& type, const std::string& what) {
    bool matches = tensor.dim() == static_cast<std::int64_t>(type.shape.size());
    for (std::size_t i = 0; matches && i < type.shape.size(); ++i)
        matches = type.shape[i] == unknownDimension || type.shape[i] == tensor.size(static_cast<std::int64_t>(i));
    if (!matches)
        throw ProgramError(what + " has shape " + tensorShape(tensor) + " but is declared " + describeType(type));
}

std::vector<at::Tensor> CompiledFunction::run(std::vector<at::Tensor> inputValues) const {
    if (inputValues.size() != inputs.size())
        throw MLModelError(MLModelError::Code::featureType, "The function takes " + std::to_string(inputs.size()) +
                                                                " inputs, not " + std::to_string(inputValues.size()) +
                                                                ".");
    std::vector<at::Tensor> slots = initialSlots;
    for (std::size_t i = 0; i < inputs.size(); ++i)
        slots[static_cast<std::size_t>(inputs[i].slot)] = std::move(inputValues[i]);
    std::vector<at::Tensor> arguments;
    for (const CompiledStep& step : steps) {
        arguments.clear();
        for (const int slot : step.inputSlots)
            arguments.push_back(slot >= 0 ? slots[static_cast<std::size_t>(slot)] : at::Tensor());
        const std::string where = "Operation " + step.operationType + " producing \"" + step.firstOutputName +
                                  "\" (model.mil line " + std::to_string(step.line) + ")";
        std::vector<at::Tensor> results;
        try {
            results = step.kernel(KernelInputs(arguments));
            if (results.size() != step.outputSlots.size())
                throw ProgramError("produced " + std::to_string(results.size()) + " outputs instead of " +
                                   std::to_string(step.outputSlots.size()));
            for (std::size_t i = 0; i < results.size(); ++i) {
                const at::ScalarType wanted = computeType(step.outputTypes[i].dataType);
                if (results[i].scalar_type() != wanted) results[i] = results[i].to(wanted);
                checkRuntimeShape(results[i], step.outputTypes[i], "its output");
            }
        } catch (const c10::Error& error) {
            throw MLModelError(MLModelError::Code::generic, where + " failed: " + error.what_without_backtrace());
        } catch (const MLModelError&) {
            throw;
        } catch (const std::exception& error) {
            throw MLModelError(MLModelError::Code::generic, where + " failed: " + error.what());
        }
        for (std::size_t i = 0; i < results.size(); ++i)
            slots[static_cast<std::size_t>(step.outputSlots[i])] = std::move(results[i]);
        for (const int slot : step.releasedSlots) slots[static_cast<std::size_t>(slot)] = at::Tensor();
    }
    std::vector<at::Tensor> result;
    result.reserve(outputs.size());
    for (const auto& output : outputs) result.push_back(slots[static_cast<std::size_t>(output.slot)]);
    return result;
}

} // namespace platform::coreml::program
