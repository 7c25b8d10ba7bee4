#include "platform/coreml/program/ProgramLoader.h"

#include "platform/coreml/MLModelError.h"
#include "platform/coreml/program/CompressedConstantPlan.h"
#include "platform/coreml/program/Int8Weight.h"
#include "platform/coreml/program/MilParser.h"
#include "platform/coreml/program/OperationRegistry.h"
#include "platform/coreml/program/ReducedPrecisionPlan.h"
#include "platform/coreml/program/ReducedPrecisionWeight.h"
#include "platform/coreml/program/RowBandChain.h"
#include "platform/coreml/program/TensorConversion.h"

#include <c10/util/Exception.h>

#include <algorithm>
#include <charconv>
#include <deque>
#include <map>
#include <set>

namespace platform::coreml::program {
namespace {

constexpr std::string_view modelPathPrefix = "@model_path/";

[[noreturn]] void invalidModel(const std::string& reason) {
    throw MLModelError(MLModelError::Code::invalidModel, "Invalid ML program: " + reason);
}

// Weight files opened once per load, and blobs decoded once even when
// several constants share them.
class WeightStore {
public:
    explicit WeightStore(std::filesystem::path bundle) : bundle_(std::move(bundle)) {}

    at::Tensor tensor(const MilBlobReference& reference, const MilType& declared) {
        const std::string key = reference.path + "#" + std::to_string(reference.offset) + "#" + describeType(declared);
        if (const auto found = decoded_.find(key); found != decoded_.end()) return found->second;
        const std::shared_ptr<const WeightFile>& weights = file(reference.path);
        at::Tensor tensor = blobToTensor(weights->blob(reference.offset), declared, weights);
        decoded_.emplace(key, tensor);
        return tensor;
    }

    // Forgets a decoded blob whose value the runtime now holds in another
    // form; the pages of the weight file it was read from in place go back
    // to the system.
    void release(const MilBlobReference& reference, const MilType& declared) {
        const std::string key = reference.path + "#" + std::to_string(reference.offset) + "#" + describeType(declared);
        const auto found = decoded_.find(key);
        if (found == decoded_.end()) return;
        const at::Tensor tensor = found->second;
        decoded_.erase(found);
        // A blob converted on reading is not in the mapping: nothing to give back.
        file(reference.path)->release(tensor.data_ptr(), tensor.nbytes());
    }

    // Gives back the pages of whichever weight file [data, data + size) was
    // read from in place; the values stay readable and come back from the
    // file if read again.
    void releasePages(const void* data, std::size_t size) const {
        for (const auto& [path, weights] : files_) weights->release(data, size);
    }

    // The weight file whose mapping holds `tensor`'s data, or null.
    std::shared_ptr<const WeightFile> fileHolding(const at::Tensor& tensor) const {
        if (!tensor.defined() || !tensor.has_storage()) return nullptr;
        for (const auto& [path, weights] : files_)
            if (weights->contains(tensor.data_ptr(), tensor.nbytes())) return weights;
        return nullptr;
    }

    // Gives back every page of the weight files but those of `kept`, the
    // values a loaded program reads in place.
    void releaseAllBut(const std::vector<at::Tensor>& kept) const {
        std::vector<WeightFile::Range> ranges;
        for (const at::Tensor& tensor : kept)
            if (tensor.defined() && tensor.has_storage())
                ranges.push_back({tensor.data_ptr(), static_cast<std::uint64_t>(tensor.nbytes())});
        for (const auto& [path, weights] : files_) weights->releaseAllBut(ranges);
    }

private:
    const std::shared_ptr<const WeightFile>& file(const std::string& path) {
        if (const auto found = files_.find(path); found != files_.end()) return found->second;
        return files_.emplace(path, WeightFile::open(resolve(path))).first->second;
    }

    // Only files inside the bundle can be referenced: a bundle is outside
    // input and must not make the runtime read elsewhere.
    std::filesystem::path resolve(const std::string& path) const {
        if (path.compare(0, modelPathPrefix.size(), modelPathPrefix) != 0)
            throw ProgramError("weight path \"" + path + "\" is not inside the model bundle");
        const std::filesystem::path relative(path.substr(modelPathPrefix.size()));
        for (const auto& component : relative)
            if (component == ".." || component.empty() || relative.is_absolute())
                throw ProgramError("weight path \"" + path + "\" is not inside the model bundle");
        return bundle_ / relative;
    }

    std::filesystem::path bundle_;
    std::map<std::string, std::shared_ptr<const WeightFile>> files_;
    std::map<std::string, at::Tensor> decoded_;
};

struct SlotInfo {
    MilType type;
    bool isConstant = false;
    std::optional<std::string> text;
};

class Loader {
public:
    Loader(const MilFunction& function, int opset, const std::filesystem::path& bundle,
           CompressedWeightHandling handling, VectorProductWeights vectorProducts)
        : function_(function), opset_(opset), weights_(bundle), plan_(function, handling, Int8Weight::available()),
          reductions_(function, vectorProducts) {}

    std::shared_ptr<const CompiledFunction> compile() {
        auto compiled = std::make_shared<CompiledFunction>();
        compiled->name = function_.name;
        compiled->opset = opset_;
        for (const auto& input : function_.inputs) {
            if (input.type.kind != MilType::Kind::tensor && input.type.kind != MilType::Kind::state)
                fail(function_.line,
                     "function input \"" + input.name + "\" has unsupported type " + describeType(input.type));
            const int slot = define(input.name, input.type, function_.line);
            (input.type.kind == MilType::Kind::state ? compiled->states : compiled->inputs)
                .push_back({input.name, input.type, slot});
        }
        for (const auto& operation : function_.body.operations) compileOperation(operation);
        std::vector<int> functionOutputs;
        for (const auto& name : function_.body.outputs) {
            const auto slot = lookup(name);
            if (!slot) fail(function_.line, "function output \"" + name + "\" is not defined");
            const SlotInfo& info = slots_[static_cast<std::size_t>(*slot)];
            if (!info.type.isTensor() || info.text)
                fail(function_.line, "function output \"" + name + "\" is not a tensor");
            compiled->outputs.push_back({name, info.type, *slot});
            functionOutputs.push_back(*slot);
        }
        discardPending(&topSteps_);
        compiled->initialSlots = std::move(initial_);
        compiled->initialSlots.resize(slots_.size());
        compiled->steps = std::move(topSteps_);
        updateStatesInPlace(*compiled, functionOutputs);
        std::vector<int> owned;
        for (const auto& value : compiled->inputs) owned.push_back(value.slot);
        for (const auto& value : compiled->states) owned.push_back(value.slot);
        assignReleases(compiled->steps, owned, functionOutputs);
        keepOverwritesOfDeadValues(compiled->steps, owned);
        RowBandChain::fuse(compiled->steps);
        dropUnreadConstants(*compiled, functionOutputs);
        // What the program still reads of the weight files: its constants
        // and the int8 weights that keep no layout of their own.
        std::vector<at::Tensor> readInPlace = compiled->initialSlots;
        for (const auto& [slot, weight] : int8Weights_) readInPlace.push_back(weight->heldData());
        weights_.releaseAllBut(readInPlace);
        compiled->compressedConstantsReport = plan_.report() + "; " + reductions_.report();
        try {
            compiled->flexibleShapes = FlexibleShapes::parse(function_);
        } catch (const ProgramError& error) {
            fail(function_.line, error.what());
        }
        return compiled;
    }

private:
    const MilFunction& function_;
    int opset_;
    WeightStore weights_;
    CompressedConstantPlan plan_;
    ReducedPrecisionPlan reductions_;
    // Names visible where the loader is: the function's, then one map per
    // enclosing block. A block's names end with it.
    std::vector<std::map<std::string, int, std::less<>>> scopes_{1};
    std::vector<SlotInfo> slots_;
    std::vector<at::Tensor> initial_;
    std::deque<std::string> texts_; // stable addresses for string constants
    std::vector<CompiledStep> topSteps_;
    std::vector<CompiledStep>* steps_ = &topSteps_; // the list being filled
    // Weights kept int8, by the slot that would hold their expansion.
    std::map<int, std::shared_ptr<const Int8Weight>> int8Weights_;
    // Weights held in reduced precision, likewise.
    std::map<int, std::shared_ptr<const ReducedPrecisionWeight>> reducedWeights_;

    [[noreturn]] static void fail(int line, const std::string& reason) {
        invalidModel("model.mil line " + std::to_string(line) + ": " + reason);
    }

    int newSlot(const MilType& type, bool isConstant) {
        slots_.push_back({type, isConstant, std::nullopt});
        initial_.emplace_back();
        return static_cast<int>(slots_.size()) - 1;
    }

    int define(const std::string& name, const MilType& type, int line, bool isConstant = false) {
        if (scopes_.back().count(name) != 0) fail(line, "variable \"" + name + "\" is defined twice");
        const int slot = newSlot(type, isConstant);
        scopes_.back().emplace(name, slot);
        return slot;
    }

    std::optional<int> lookup(std::string_view name) const {
        for (auto scope = scopes_.rbegin(); scope != scopes_.rend(); ++scope)
            if (const auto found = scope->find(name); found != scope->end()) return found->second;
        return std::nullopt;
    }

    int constantSlot(const ConstantValue& value, const MilType& type) {
        const int slot = newSlot(type, true);
        initial_[static_cast<std::size_t>(slot)] = value.tensor;
        slots_[static_cast<std::size_t>(slot)].text = value.text;
        return slot;
    }

    ConstantValue materialize(const MilLiteral& literal) {
        if (literal.value.kind == MilValue::Kind::blob) return {weights_.tensor(literal.value.blob, literal.type), {}};
        return literalToConstant(literal);
    }

    void compileOperation(const MilOperation& operation) {
        try {
            if (operation.type == "const") {
                compileConstant(operation);
            } else if (operation.type == "cond" || operation.type == "while_loop") {
                compileControl(operation);
            } else {
                compileComputation(operation);
            }
        } catch (const MLModelError&) {
            throw;
        } catch (const ProgramError& error) {
            fail(operation.line, "operation " + operation.type + ": " + error.what());
        } catch (const WeightFileError& error) {
            fail(operation.line, "operation " + operation.type + ": " + error.what());
        } catch (const c10::Error& error) {
            fail(operation.line, "operation " + operation.type + ": " + error.what_without_backtrace());
        } catch (const std::exception& error) {
            // Such as running out of memory while running an operation on
            // constants at load time.
            fail(operation.line, "operation " + operation.type + ": " + error.what());
        }
    }

    void compileConstant(const MilOperation& operation) {
        if (operation.outputs.size() != 1) throw ProgramError("a constant has exactly one output");
        if (!operation.arguments.empty()) throw ProgramError("a constant takes no arguments");
        const MilAttribute* value = operation.attribute("val");
        if (value == nullptr) throw ProgramError("a constant needs a 'val' attribute");
        const MilNamedValue& output = operation.outputs[0];
        const MilType& literalType = value->value.type;
        if (!literalType.isTensor() || !typesCompatible(literalType, output.type))
            throw ProgramError("value of type " + describeType(literalType) + " does not fit the declared type " +
                               describeType(output.type));
        const ConstantValue constant = materialize(value->value);
        if (const auto reduction = reductions_.reductionOf(operation); reduction && constant.tensor.dim() == 2) {
            // Held in reduced precision: the products that read it take this
            // form, and the single-precision value is let go, unless choices
            // are checked against it (then it stays as the file holds it, in
            // half precision where it is stored so, and the rows a check
            // needs are read from the file as they are needed).
            const at::Tensor given = reduction->choices.empty() || literalType.dataType != MilDataType::fp16
                                         ? constant.tensor
                                         : constant.tensor.to(at::kHalf);
            auto weight = std::make_shared<const ReducedPrecisionWeight>(given, reduction->form, reduction->choices,
                                                                         weights_.fileHolding(given));
            if (value->value.value.kind == MilValue::Kind::blob) weights_.release(value->value.value.blob, literalType);
            const int slot = define(output.name, refineType(literalType, output.type), operation.line);
            reducedWeights_.emplace(slot, std::move(weight));
            return;
        }
        const int slot = define(output.name, refineType(literalType, output.type), operation.line, true);
        initial_[static_cast<std::size_t>(slot)] = constant.tensor;
        slots_[static_cast<std::size_t>(slot)].text = constant.text;
    }

    void compileComputation(const MilOperation& operation) {
        const OperationDefinition* definition = OperationRegistry::shared().find(operation.type, opset_);
        if (definition == nullptr)
            throw MLModelError(MLModelError::Code::unsupportedOperation,
                               "Unsupported ML program operation: " + operation.type + " (model.mil line " +
                                   std::to_string(operation.line) + ", opset ios" + std::to_string(opset_) + ")");
        if (!operation.blocks.empty()) throw ProgramError("this operation takes no nested blocks");
        for (const auto& output : operation.outputs)
            if (!output.type.isTensor()) throw ProgramError("output \"" + output.name + "\" must have a tensor type");

        // Arguments as written, plus attribute-borne parameters for the
        // operations that carry them that way.
        std::vector<MilArgument> written = operation.arguments;
        if (definition->parametersAsAttributes) {
            for (const auto& attribute : operation.attributes) {
                if (attribute.name == "name") continue;
                written.push_back({attribute.name, {attribute.value}, false});
            }
        }

        std::vector<BoundArgument> bound;
        std::vector<int> inputSlots;
        std::set<std::string, std::less<>> seen;
        for (const OperationParameter& parameter : definition->parameters) {
            const MilArgument* argument = nullptr;
            for (const auto& candidate : written)
                if (candidate.name == parameter.name) argument = &candidate;
            if (argument == nullptr) continue;
            if (!parameter.variadic && argument->items.size() != 1)
                throw ProgramError("argument '" + argument->name + "' takes one value");
            BoundArgument boundArgument;
            boundArgument.name = argument->name;
            boundArgument.isTuple = argument->isTuple;
            for (const auto& item : argument->items) {
                const int slot = bindItem(item, argument->name);
                const SlotInfo& info = slots_[static_cast<std::size_t>(slot)];
                BoundArgument::Item boundItem;
                boundItem.type = info.type;
                boundItem.position = static_cast<int>(inputSlots.size());
                if (info.text) boundItem.text = &texts_.emplace_back(*info.text);
                boundArgument.items.push_back(boundItem);
                inputSlots.push_back(slot);
            }
            bound.push_back(std::move(boundArgument));
            seen.insert(std::string(parameter.name));
        }
        for (const auto& argument : written)
            if (seen.count(argument.name) == 0) throw ProgramError("unknown argument '" + argument.name + "'");

        // Constant values are pointed at only now: binding literals above
        // grows the slot table. No slot is added again until the operation
        // is prepared.
        for (auto& argument : bound)
            for (auto& item : argument.items) {
                const auto slot = static_cast<std::size_t>(inputSlots[static_cast<std::size_t>(item.position)]);
                if (slots_[slot].isConstant) item.constant = &initial_[slot];
                if (const auto found = int8Weights_.find(static_cast<int>(slot)); found != int8Weights_.end())
                    item.int8Weight = found->second;
                if (const auto found = reducedWeights_.find(static_cast<int>(slot)); found != reducedWeights_.end())
                    item.reducedWeight = found->second;
            }
        std::vector<MilType> declared;
        for (const auto& output : operation.outputs) declared.push_back(output.type);
        const OperationContext context(operation.type, opset_, std::move(bound), declared);
        PreparedOperation prepared = definition->prepare(context);
        if (prepared.outputTypes.size() != declared.size())
            throw ProgramError("declares " + std::to_string(declared.size()) + " outputs but produces " +
                               std::to_string(prepared.outputTypes.size()));
        std::vector<MilType> outputTypes;
        for (std::size_t i = 0; i < declared.size(); ++i) {
            if (!typesCompatible(prepared.outputTypes[i], declared[i]))
                throw ProgramError("output \"" + operation.outputs[i].name + "\" is declared " +
                                   describeType(declared[i]) + " but the operation produces " +
                                   describeType(prepared.outputTypes[i]));
            outputTypes.push_back(refineType(prepared.outputTypes[i], declared[i]));
        }

        // A compressed weight the plan expands where used stays a step: it
        // runs right before its product and is dropped after it.
        bool allConstant = definition->pure;
        for (const int slot : inputSlots)
            allConstant = allConstant && slots_[static_cast<std::size_t>(slot)].isConstant;
        if (allConstant && prepared.int8Form && plan_.multipliesInInt8(operation) && outputTypes.size() == 1) {
            // Kept int8: nothing is expanded, and the products that read the
            // weight take this form instead of a value.
            std::vector<at::Tensor> arguments;
            for (const int slot : inputSlots) arguments.push_back(initial_[static_cast<std::size_t>(slot)]);
            const PreparedOperation::Int8Form& form = *prepared.int8Form;
            const at::Tensor data = arguments.at(static_cast<std::size_t>(form.dataPosition));
            const MilType outputType = outputTypes[0];
            Kernel kernel = prepared.kernel;
            // The expansion reads the data alone, so it keeps no copy of
            // the parameters the kernel already holds.
            std::vector<at::Tensor> dataOnly(arguments.size());
            dataOnly.at(static_cast<std::size_t>(form.dataPosition)) = data;
            // A weight that holds a form of its own gives back the file's
            // pages it was read from (only an exact expansion reads them
            // again).
            auto weight = std::make_shared<const Int8Weight>(
                data, form.scale, form.offset,
                [kernel, dataOnly, outputType] {
                    at::Tensor value = kernel(KernelInputs(dataOnly)).at(0);
                    return value.to(computeType(outputType.dataType)).contiguous();
                },
                [this](const void* source, std::size_t size) { weights_.releasePages(source, size); });
            const int slot = define(operation.outputs[0].name, outputType, operation.line);
            int8Weights_.emplace(slot, std::move(weight));
            return;
        }
        if (allConstant) {
            std::vector<at::Tensor> arguments;
            for (const int slot : inputSlots) arguments.push_back(initial_[static_cast<std::size_t>(slot)]);
            std::vector<at::Tensor> results = prepared.kernel(KernelInputs(arguments));
            if (results.size() != outputTypes.size()) throw ProgramError("produced the wrong number of outputs");
            for (std::size_t i = 0; i < results.size(); ++i) {
                results[i] = results[i].to(computeType(outputTypes[i].dataType)).contiguous();
                checkRuntimeShape(results[i], outputTypes[i], "output \"" + operation.outputs[i].name + "\"");
            }
            // A weight expanded where used was expanded once here all the
            // same, so that a malformed one fails the load; it is dropped.
            if (!plan_.expandsWhereUsed(operation)) {
                for (std::size_t i = 0; i < results.size(); ++i) {
                    const int slot = define(operation.outputs[i].name, outputTypes[i], operation.line, true);
                    initial_[static_cast<std::size_t>(slot)] = results[i];
                }
                return;
            }
        }

        CompiledStep step;
        step.operationType = operation.type;
        step.firstOutputName = operation.outputs.empty() ? std::string() : operation.outputs[0].name;
        step.line = operation.line;
        step.kernel = std::move(prepared.kernel);
        step.inPlaceKernel = std::move(prepared.inPlaceKernel);
        step.overwritingKernel = std::move(prepared.overwritingKernel);
        step.rowWindow = prepared.rowWindow;
        step.inPlaceTarget = prepared.inPlaceTarget;
        step.inputSlots = std::move(inputSlots);
        step.outputTypes = outputTypes;
        for (std::size_t i = 0; i < operation.outputs.size(); ++i)
            step.outputSlots.push_back(define(operation.outputs[i].name, outputTypes[i], operation.line));
        if (plan_.expandsWhereUsed(operation) && step.outputSlots.size() == 1) {
            const int slot = step.outputSlots[0];
            pending_.emplace(slot, Pending{steps_, std::move(step)});
            return;
        }
        emit(std::move(step));
    }

    // A weight expanded where used runs right before the first step that
    // reads it, wherever the program declares it: declared at the top, it
    // would otherwise be expanded long before its product and held meanwhile.
    struct Pending {
        const std::vector<CompiledStep>* list;
        CompiledStep step;
    };
    std::map<int, Pending> pending_; // by output slot, in the order declared

    void emit(CompiledStep step) {
        std::vector<int> reads;
        collectReads(step, reads);
        for (auto it = pending_.begin(); it != pending_.end();) {
            if (it->second.list == steps_ && std::find(reads.begin(), reads.end(), it->first) != reads.end()) {
                steps_->push_back(std::move(it->second.step));
                it = pending_.erase(it);
            } else {
                ++it;
            }
        }
        steps_->push_back(std::move(step));
    }

    // What nothing in a finished list read is not needed at all.
    void discardPending(const std::vector<CompiledStep>* list) {
        std::erase_if(pending_, [list](const auto& entry) { return entry.second.list == list; });
    }

    // Constants that only fed what ran at load time (the compressed form of
    // an expanded weight, say) are let go, with the weight file pages they
    // may hold.
    static void dropUnreadConstants(CompiledFunction& compiled, const std::vector<int>& functionOutputs) {
        std::vector<int> reads = functionOutputs;
        for (const auto& step : compiled.steps) collectReads(step, reads);
        std::vector<bool> read(compiled.initialSlots.size(), false);
        for (const int slot : reads)
            if (slot >= 0) read[static_cast<std::size_t>(slot)] = true;
        for (std::size_t slot = 0; slot < read.size(); ++slot)
            if (!read[slot]) compiled.initialSlots[slot] = at::Tensor();
    }

    // A decoding step changes one position of each key/value cache:
    // read_state, slice_update of what it read, then write_state (or
    // coreml_update_state) of the result. Run as written, that copies the
    // whole buffer three times (out of its storage type, for the update,
    // back into the state) to change a slice of it. Where the value read
    // feeds nothing but the update and nothing else touches the state in
    // between, the slice is written into the state's buffer itself, and the
    // updated contents are read out once, only when a later step reads them.
    // The value read out is what the state keeps, rounded to its storage type.
    void updateStatesInPlace(CompiledFunction& compiled, const std::vector<int>& functionOutputs) const {
        std::map<int, int> readers;
        std::vector<int> reads = functionOutputs;
        for (const auto& step : compiled.steps) collectReads(step, reads);
        for (const int slot : reads) ++readers[slot];
        updateStatesInPlace(compiled.steps, readers);
    }

    void updateStatesInPlace(std::vector<CompiledStep>& steps, const std::map<int, int>& readers) const {
        const auto readerCount = [&readers](int slot) {
            const auto found = readers.find(slot);
            return found == readers.end() ? 0 : found->second;
        };
        const auto reads = [](const CompiledStep& step, int slot) {
            std::vector<int> slots;
            collectReads(step, slots);
            return std::count(slots.begin(), slots.end(), slot);
        };
        for (std::size_t i = 0; i < steps.size(); ++i) {
            for (auto& block : steps[i].blocks) updateStatesInPlace(block.steps, readers);
            const CompiledStep& read = steps[i];
            if (read.operationType != "read_state" || read.inputSlots.size() != 1 || read.outputSlots.size() != 1)
                continue;
            const int state = read.inputSlots[0];
            const int before = read.outputSlots[0];
            if (readerCount(before) != 1) continue;
            // The update: the next step that reads the state or the value read.
            std::size_t u = i + 1;
            while (u < steps.size() && reads(steps[u], state) == 0 && reads(steps[u], before) == 0) ++u;
            if (u == steps.size()) continue;
            CompiledStep& update = steps[u];
            if (!update.inPlaceKernel || update.outputSlots.size() != 1 || reads(update, state) != 0 ||
                reads(update, before) != 1 || update.inputSlots[static_cast<std::size_t>(update.inPlaceTarget)] != before)
                continue;
            const int after = update.outputSlots[0];
            // The write: the next step that reads the state.
            std::size_t w = u + 1;
            while (w < steps.size() && reads(steps[w], state) == 0) ++w;
            if (w == steps.size()) continue;
            const CompiledStep& write = steps[w];
            const bool writeThenRead = write.operationType == "coreml_update_state";
            if ((write.operationType != "write_state" && !writeThenRead) ||
                write.inputSlots != std::vector<int>{state, after})
                continue;

            // What the steps after the write read of the updated contents.
            std::vector<int> outputs;
            std::vector<MilType> outputTypes;
            if (readerCount(after) > 1) {
                outputs.push_back(after);
                outputTypes.push_back(update.outputTypes[0]);
            }
            if (writeThenRead) {
                outputs.push_back(write.outputSlots.at(0));
                outputTypes.push_back(write.outputTypes.at(0));
            }
            const at::ScalarType computed = computeType(update.outputTypes[0].dataType);
            const int target = update.inPlaceTarget;
            update.kernel = [change = std::move(update.inPlaceKernel), target, computed,
                             copies = outputs.size()](const KernelInputs& in) {
                change(in);
                if (copies == 0) return std::vector<at::Tensor>{};
                // A copy, not the buffer: later writes to the state must
                // not reach values already read.
                return std::vector<at::Tensor>(copies, in[target].to(computed, /*non_blocking=*/false, /*copy=*/true));
            };
            update.inPlaceKernel = nullptr;
            update.inputSlots[static_cast<std::size_t>(target)] = state;
            update.outputSlots = std::move(outputs);
            update.outputTypes = std::move(outputTypes);
            steps.erase(steps.begin() + static_cast<std::ptrdiff_t>(w));
            steps.erase(steps.begin() + static_cast<std::ptrdiff_t>(i));
            --i;
        }
        for (auto& step : steps) step.inPlaceKernel = nullptr;
    }

    // Slots a step reads, with everything its blocks read and return.
    static void collectReads(const CompiledStep& step, std::vector<int>& reads) {
        reads.insert(reads.end(), step.inputSlots.begin(), step.inputSlots.end());
        for (const auto& block : step.blocks) {
            for (const auto& inner : block.steps) collectReads(inner, reads);
            reads.insert(reads.end(), block.outputSlots.begin(), block.outputSlots.end());
        }
    }

    // Drops each value a list of steps owns (its inputs and what its steps
    // define) after its last reader in that list. Values of enclosing lists
    // stay: a loop body runs again and reads them again.
    void assignReleases(std::vector<CompiledStep>& steps, std::vector<int> owned, const std::vector<int>& kept) const {
        for (const auto& step : steps) owned.insert(owned.end(), step.outputSlots.begin(), step.outputSlots.end());
        std::map<int, int> lastUse;
        for (const int slot : owned) lastUse[slot] = -1;
        std::vector<int> reads;
        for (std::size_t i = 0; i < steps.size(); ++i) {
            for (const int slot : steps[i].outputSlots) lastUse[slot] = static_cast<int>(i);
            reads.clear();
            collectReads(steps[i], reads);
            for (const int slot : reads)
                if (const auto found = lastUse.find(slot); found != lastUse.end()) found->second = static_cast<int>(i);
        }
        for (const auto& [slot, last] : lastUse) {
            if (last < 0 || slots_[static_cast<std::size_t>(slot)].isConstant) continue;
            if (std::find(kept.begin(), kept.end(), slot) != kept.end()) continue;
            steps[static_cast<std::size_t>(last)].releasedSlots.push_back(slot);
        }
        for (auto& step : steps)
            for (auto& block : step.blocks) assignReleases(block.steps, block.inputSlots, block.outputSlots);
    }

    // A step may write its result over its input only where that input is a
    // value the program computed (not a function input or state, which are
    // the caller's) and this step is its last reader, reading it once.
    static void keepOverwritesOfDeadValues(std::vector<CompiledStep>& steps, const std::vector<int>& callers) {
        for (auto& step : steps) {
            for (auto& block : step.blocks) keepOverwritesOfDeadValues(block.steps, callers);
            if (!step.overwritingKernel) continue;
            const bool dead = step.inputSlots.size() == 1 && step.inputSlots[0] >= 0 &&
                              std::find(callers.begin(), callers.end(), step.inputSlots[0]) == callers.end() &&
                              std::find(step.releasedSlots.begin(), step.releasedSlots.end(), step.inputSlots[0]) !=
                                  step.releasedSlots.end();
            if (!dead) step.overwritingKernel = nullptr;
        }
    }

    // A variable or literal given as an argument, as a slot.
    int bindItem(const MilArgumentItem& item, const std::string& argumentName) {
        if (const auto* variable = std::get_if<std::string>(&item)) {
            const auto found = lookup(*variable);
            if (!found) throw ProgramError("unknown variable \"" + *variable + "\"");
            return *found;
        }
        const MilLiteral& literal = std::get<MilLiteral>(item);
        if (!literal.type.isTensor()) throw ProgramError("argument '" + argumentName + "' is not a tensor");
        return constantSlot(materialize(literal), literal.type);
    }

    const MilType& slotType(int slot) const { return slots_[static_cast<std::size_t>(slot)].type; }

    static bool sameElementsAndRank(const MilType& a, const MilType& b) {
        return a.isTensor() && b.isTensor() && a.dataType == b.dataType && a.rank() == b.rank();
    }

    static bool isSingleBool(const MilType& type) {
        if (!type.isTensor() || type.dataType != MilDataType::boolean) return false;
        return std::all_of(type.shape.begin(), type.shape.end(),
                           [](auto d) { return d == 1 || d == unknownDimension; });
    }

    // A nested block compiles into its own list of steps over the shared
    // slot table, with its own names.
    CompiledBlock compileBlock(const MilBlock& block, int line) {
        CompiledBlock compiled;
        scopes_.emplace_back();
        std::vector<CompiledStep>* const outer = steps_;
        steps_ = &compiled.steps;
        for (const auto& input : block.inputs) {
            if (!input.type.isTensor())
                throw ProgramError("block input \"" + input.name + "\" must have a tensor type");
            compiled.inputSlots.push_back(define(input.name, input.type, line));
            compiled.inputTypes.push_back(input.type);
        }
        for (const auto& operation : block.operations) compileOperation(operation);
        for (const auto& name : block.outputs) {
            const auto slot = lookup(name);
            if (!slot) throw ProgramError("block output \"" + name + "\" is not defined");
            if (!slotType(*slot).isTensor() || slots_[static_cast<std::size_t>(*slot)].text)
                throw ProgramError("block output \"" + name + "\" is not a tensor");
            compiled.outputSlots.push_back(*slot);
        }
        discardPending(steps_);
        steps_ = outer;
        scopes_.pop_back();
        return compiled;
    }

    // cond runs one of two blocks without inputs; while_loop runs its
    // condition block and body block on the loop values until the
    // condition is false.
    void compileControl(const MilOperation& operation) {
        const bool loop = operation.type == "while_loop";
        const std::string argumentName = loop ? "loop_vars" : "pred";
        for (const auto& argument : operation.arguments)
            if (argument.name != argumentName) throw ProgramError("unknown argument '" + argument.name + "'");
        const MilArgument* argument = operation.argument(argumentName);
        if (argument == nullptr) throw ProgramError("missing required argument '" + argumentName + "'");
        if (operation.blocks.size() != 2) throw ProgramError("needs exactly two blocks");
        for (const auto& output : operation.outputs)
            if (!output.type.isTensor()) throw ProgramError("output \"" + output.name + "\" must have a tensor type");

        CompiledStep step;
        step.operationType = operation.type;
        step.firstOutputName = operation.outputs.empty() ? std::string() : operation.outputs[0].name;
        step.line = operation.line;
        step.control = loop ? CompiledStep::Control::loop : CompiledStep::Control::branch;
        for (const auto& item : argument->items) step.inputSlots.push_back(bindItem(item, argumentName));
        for (const auto& output : operation.outputs) step.outputTypes.push_back(output.type);
        const std::size_t count = operation.outputs.size();

        if (!loop) {
            if (step.inputSlots.size() != 1 || !isSingleBool(slotType(step.inputSlots[0])))
                throw ProgramError("'pred' must be one bool");
            for (const auto& block : operation.blocks) {
                if (!block.inputs.empty()) throw ProgramError("the blocks of cond take no inputs");
                if (block.outputs.size() != count)
                    throw ProgramError("a block returns " + std::to_string(block.outputs.size()) + " values for " +
                                       std::to_string(count) + " outputs");
                step.blocks.push_back(compileBlock(block, operation.line));
                for (std::size_t i = 0; i < count; ++i)
                    if (!typesCompatible(slotType(step.blocks.back().outputSlots[i]), step.outputTypes[i]))
                        throw ProgramError("a block returns " +
                                           describeType(slotType(step.blocks.back().outputSlots[i])) +
                                           " for output \"" + operation.outputs[i].name + "\", declared " +
                                           describeType(step.outputTypes[i]));
            }
        } else {
            const std::size_t values = step.inputSlots.size();
            if (count != values)
                throw ProgramError("declares " + std::to_string(count) + " outputs for " + std::to_string(values) +
                                   " loop values");
            for (std::size_t b = 0; b < 2; ++b) {
                const MilBlock& block = operation.blocks[b];
                if (block.inputs.size() != values)
                    throw ProgramError("a block takes " + std::to_string(block.inputs.size()) + " inputs for " +
                                       std::to_string(values) + " loop values");
                for (std::size_t i = 0; i < values; ++i)
                    if (!typesCompatible(slotType(step.inputSlots[i]), block.inputs[i].type))
                        throw ProgramError("loop value " + describeType(slotType(step.inputSlots[i])) +
                                           " does not fit block input \"" + block.inputs[i].name + "\"");
                step.blocks.push_back(compileBlock(block, operation.line));
            }
            const CompiledBlock& condition = step.blocks[0];
            if (condition.outputSlots.size() != 1 || !isSingleBool(slotType(condition.outputSlots[0])))
                throw ProgramError("the condition block must return one bool");
            const CompiledBlock& body = step.blocks[1];
            if (body.outputSlots.size() != values)
                throw ProgramError("the body block returns " + std::to_string(body.outputSlots.size()) +
                                   " values for " + std::to_string(values) + " loop values");
            for (std::size_t i = 0; i < values; ++i) {
                const MilType& value = slotType(step.inputSlots[i]);
                if (!sameElementsAndRank(slotType(body.outputSlots[i]), value) ||
                    !sameElementsAndRank(step.outputTypes[i], value))
                    throw ProgramError("loop value " + std::to_string(i + 1) + " changes its element type or rank");
            }
        }
        for (std::size_t i = 0; i < count; ++i)
            step.outputSlots.push_back(define(operation.outputs[i].name, step.outputTypes[i], operation.line));
        emit(std::move(step));
    }
};

} // namespace

std::optional<int> parseOpset(std::string_view tag) {
    if (tag.size() < 4 || tag.substr(0, 3) != "ios") return std::nullopt;
    int version = 0;
    const auto [end, error] = std::from_chars(tag.data() + 3, tag.data() + tag.size(), version);
    if (error != std::errc() || end != tag.data() + tag.size() || version < 15 || version > 1000) return std::nullopt;
    return version;
}

std::shared_ptr<const CompiledFunction> compileFunction(const MilProgram& program, std::string_view functionName,
                                                        const std::filesystem::path& bundleDirectory,
                                                        CompressedWeightHandling handling,
                                                        VectorProductWeights vectorProducts) {
    const MilFunction* function = program.function(functionName);
    if (function == nullptr)
        throw MLModelError(MLModelError::Code::functionNotFound,
                           "The ML program has no function named \"" + std::string(functionName) + "\".");
    const auto opset = parseOpset(function->opset);
    if (!opset)
        invalidModel("model.mil line " + std::to_string(function->line) + ": unsupported opset \"" + function->opset +
                     "\"");
    return Loader(*function, *opset, bundleDirectory, handling, vectorProducts).compile();
}

} // namespace platform::coreml::program
