/*
 * Loads a compiled model bundle and runs predictions with it. Loading parses model.mil, reads
 * metadata.json when there is one, picks a function, compiles it and derives the descriptions
 * callers see. A prediction validates the input arrays in the function's own order, converts them
 * to tensors, runs the function and returns each output in the caller's backing array or in a new
 * one. Asynchronous predictions hold a share of the loaded Implementation, so they may outlive the
 * model object. State buffers live outside it, in a StateStorage whose mutex makes predictions on
 * the same state take turns.
 */
#include "platform/coreml/MLModel.h"

#include "platform/log/SystemLog.h"

#include "platform/coreml/IntraOpThreads.h"
#include "platform/coreml/MLDictionaryFeatureProvider.h"
#include "platform/coreml/MLModelError.h"
#include "platform/coreml/package/ModelPackageCompiler.h"
#include "platform/coreml/package/ModelPackageError.h"
#include "platform/coreml/program/BundleMetadata.h"
#include "platform/coreml/program/MilParser.h"
#include "platform/coreml/program/OperationRegistry.h"
#include "platform/coreml/program/ProgramLoader.h"
#include "platform/coreml/program/StateStorage.h"
#include "platform/coreml/program/TensorConversion.h"

#include <c10/util/Exception.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <malloc.h>
#include <sstream>

namespace platform::coreml {
namespace {

using namespace program;

std::string describeDims(const std::vector<std::int64_t>& shape) {
    std::string text = "[";
    for (std::size_t i = 0; i < shape.size(); ++i) {
        if (i > 0) text += ", ";
        // A negative size stands for an open dimension, so {1, -1, 80} prints as [1, ?, 80].
        text += shape[i] < 0 ? "?" : std::to_string(shape[i]);
    }
    return text + "]";
}

std::string readBundleFile(const std::filesystem::path& path) {
    std::error_code error;
    // The error_code overload returns false for a missing path instead of throwing
    // filesystem_error, so the caller gets an MLModelError either way.
    if (!std::filesystem::is_regular_file(path, error))
        throw MLModelError(MLModelError::Code::io, "Cannot read " + path.string() + ": not a file.");
    std::ifstream stream(path, std::ios::binary);
    std::ostringstream contents;
    contents << stream.rdbuf();
    // A file that cannot be opened shows up as a failed stream here. An empty file sets the fail
    // bit on contents, not on stream, so it passes and comes back as an empty string.
    if (!stream && !stream.eof())
        throw MLModelError(MLModelError::Code::io, "Cannot read " + path.string() + ": " + std::strerror(errno));
    return contents.str();
}

MilProgram parseProgramFile(const std::filesystem::path& bundle) {
    std::error_code error;
    // Checked before the file inside it, so that a wrong path is reported as a bad bundle and not
    // as a missing model.mil.
    if (!std::filesystem::is_directory(bundle, error))
        throw MLModelError(MLModelError::Code::io,
                           "Cannot open the model bundle " + bundle.string() + ": not a folder.");
    const std::string text = readBundleFile(bundle / "model.mil");
    try {
        return parseMilProgram(text);
    } catch (const MilSyntaxError& syntax) {
        throw MLModelError(MLModelError::Code::invalidModel,
                           "Invalid ML program: model.mil " + std::string(syntax.what()));
    }
}

// The element type callers see for a program type: its direct counterpart where one exists,
// otherwise float32 for floating-point types and int32 for the rest.
MLMultiArrayDataType describedType(MilDataType type) {
    if (const auto direct = multiArrayTypeFor(type)) return *direct;
    return isFloatingPoint(type) ? MLMultiArrayDataType::float32 : MLMultiArrayDataType::int32;
}

// The returned pointer points into `schema`, so it is valid only while that vector lives
// unchanged; null means the metadata has no entry under the name.
const BundleFeature* findFeature(const std::vector<BundleFeature>& schema, const std::string& name) {
    for (const auto& feature : schema)
        if (feature.name == name) return &feature;
    return nullptr;
}

// Starts from what the program declares and lets the metadata entry override it field by field. A
// null `feature`, or a field the entry leaves out, keeps the declared value.
MLFeatureDescription describe(const CompiledValue& value, const BundleFeature* feature, MLFeatureType type) {
    MLFeatureDescription description;
    description.name = value.name;
    description.type = type;
    description.multiArrayConstraint.dataType = describedType(value.type.dataType);
    description.multiArrayConstraint.shape = value.type.shape;
    if (feature != nullptr) {
        if (feature->dataType) description.multiArrayConstraint.dataType = *feature->dataType;
        if (feature->shape) description.multiArrayConstraint.shape = *feature->shape;
        description.isOptional = feature->isOptional;
    }
    return description;
}

MLMultiArrayShapeConstraint shapeConstraintOf(const FlexibleShapes& flexible, const std::string& input) {
    MLMultiArrayShapeConstraint constraint;
    // Ranges take precedence: an input that has them is described by them alone, even if the
    // enumerated combinations name it too. A negative upper bound means unbounded, so (1, -1)
    // becomes lowerBound 1 with no upperBound, while (1, 3000) keeps both ends.
    if (const auto ranges = flexible.rangeDims.find(input); ranges != flexible.rangeDims.end()) {
        constraint.type = MLMultiArrayShapeConstraint::Type::range;
        for (const auto& [lower, upper] : ranges->second)
            constraint.sizeRangeForDimension.push_back(
                {lower, upper < 0 ? std::nullopt : std::optional<std::int64_t>(upper)});
        return constraint;
    }
    for (const auto& combination : flexible.enumeratedShapes)
        if (const auto shape = combination.find(input); shape != combination.end())
            constraint.enumeratedShapes.push_back(shape->second);
    // An input that no combination names leaves the list empty and stays unspecified, which is how
    // a fixed input is described.
    if (!constraint.enumeratedShapes.empty()) constraint.type = MLMultiArrayShapeConstraint::Type::enumerated;
    return constraint;
}

// The check goes one way. A metadata entry without a matching program value is refused, while a
// program value without an entry is accepted, because describe() falls back to the declaration.
void checkSchemaNames(const std::vector<BundleFeature>& schema, const std::vector<CompiledValue>& values,
                      const char* kind) {
    for (const auto& feature : schema) {
        bool found = false;
        for (const auto& value : values) found = found || value.name == feature.name;
        if (!found)
            throw MLModelError(MLModelError::Code::invalidModel, std::string("metadata.json describes ") + kind +
                                                                     " \"" + feature.name +
                                                                     "\", which the program does not have.");
    }
}

// Picks the function in a fixed order: the caller's choice, the metadata's default, "main", then
// the sole function. A program holding just "encode" therefore loads without any setting. One
// holding "encode" and "decode" settles on "main", fails the lookup below and gets an error that
// lists both names.
std::string chooseFunction(const MilProgram& program, const MLModelConfiguration& configuration,
                           const std::optional<BundleMetadata>& metadata) {
    std::string name;
    if (configuration.functionName) {
        name = *configuration.functionName;
    } else if (metadata && metadata->defaultFunctionName) {
        name = *metadata->defaultFunctionName;
    } else if (program.function("main") != nullptr || program.functions.size() != 1) {
        name = "main";
    } else {
        // Reached only when the program has exactly one function; an empty program took the branch
        // above, so front() has an element to return.
        name = program.functions.front().name;
    }
    if (program.function(name) == nullptr) {
        std::string available;
        for (const auto& function : program.functions) available += (available.empty() ? "" : ", ") + function.name;
        throw MLModelError(MLModelError::Code::functionNotFound,
                           "The model has no function named \"" + name +
                               "\" (its functions: " + (available.empty() ? std::string("none") : available) + ").");
    }
    return name;
}

// A state's buffer is made in its described shape and read as the type the
// program declares, so a description that disagrees with the declaration
// would only fail later, inside a prediction.
void checkDescribedState(const std::string& name, const MilType& declared, const BundleFeature& feature) {
    // A description without a data type cannot disagree. If the declared type has no array
    // counterpart, the comparison is against an empty optional, so whatever type is described
    // counts as a mismatch.
    bool fits = !feature.dataType || *feature.dataType == multiArrayTypeFor(declared.dataType);
    if (feature.shape) {
        fits = fits && feature.shape->size() == declared.shape.size();
        // `fits` is already false when the ranks differ, which keeps the loop from indexing past
        // the described shape. A state declared [1, ?, 64] accepts the description [1, 128, 64]
        // and refuses [1, 128, 32].
        for (std::size_t i = 0; fits && i < declared.shape.size(); ++i)
            fits = declared.shape[i] == unknownDimension || declared.shape[i] == (*feature.shape)[i];
    }
    if (fits) return;
    std::string described = feature.dataType ? std::string(dataTypeName(*feature.dataType)) : "no data type";
    if (feature.shape) described += " " + describeDims(*feature.shape);
    throw MLModelError(MLModelError::Code::invalidModel,
                       "Invalid ML program: metadata.json describes the state \"" + name + "\" as " + described +
                           ", but the program declares " + describeType(declared) + ".");
}

// libtorch reports its failures as c10::Error; a caller of the runtime meets
// MLModelError only.
template <typename Body>
decltype(auto) translatingLibtorchErrors(MLModelError::Code code, const std::string& context, Body&& body) {
    // Only c10::Error is converted. An MLModelError thrown by the body passes through with its own
    // code and message.
    try {
        return body();
    } catch (const c10::Error& error) {
        throw MLModelError(code, context + error.what_without_backtrace());
    }
}

} // namespace

// Everything a loaded model consists of. The MLModel constructor fills it in before storing it in
// implementation_; afterwards its methods are const and predictions on several threads read the
// same instance.
struct MLModel::Implementation {
    std::filesystem::path bundle;
    MLModelConfiguration configuration;
    std::string functionName;
    MLModelDescription description;
    // Positions matter: tensors go into run() in the order of its inputs, buffers in the order of
    // its states, and results come back in the order of its outputs.
    std::shared_ptr<const CompiledFunction> function;

    // Expects `inputs` as collectInputs() returns them, one array per function input in the same
    // order. A null `state` means a run without state buffers, so callers that pass null call
    // requireStateless() first.
    std::unique_ptr<MLFeatureProvider> predict(const std::vector<std::shared_ptr<MLMultiArray>>& inputs,
                                               const MLPredictionOptions& options, StateStorage* state) const {
        return translatingLibtorchErrors(MLModelError::Code::generic, "The prediction failed: ",
                                         [&] { return predictUnguarded(inputs, options, state); });
    }
    std::unique_ptr<MLFeatureProvider> predictUnguarded(const std::vector<std::shared_ptr<MLMultiArray>>& inputs,
                                                        const MLPredictionOptions& options, StateStorage* state) const;
    void requireStateless() const;
    std::vector<std::shared_ptr<MLMultiArray>> collectInputs(const MLFeatureProvider& provider) const;
};

std::vector<std::shared_ptr<MLMultiArray>>
MLModel::Implementation::collectInputs(const MLFeatureProvider& provider) const {
    std::vector<std::shared_ptr<MLMultiArray>> arrays;
    // Walks the function's inputs, not the provider's names, so the result lines up with
    // function->inputs and extra features in the provider are ignored. The arrays are shared with
    // the provider; their contents are copied later, in predictUnguarded().
    for (const auto& input : function->inputs) {
        const auto value = provider.featureValue(input.name);
        if (!value)
            throw MLModelError(MLModelError::Code::featureType,
                               "The input feature \"" + input.name + "\" is required but was not given.");
        const MLMultiArray& array = *value->multiArrayValue();
        // The ranks are compared first so that the loop may index both shapes. With an expected
        // shape of [1, ?], an array of [1, 16000] fits and one of [2, 16000] does not.
        bool fits = array.shape().size() == input.type.shape.size();
        for (std::size_t i = 0; fits && i < input.type.shape.size(); ++i)
            fits = input.type.shape[i] == unknownDimension || input.type.shape[i] == array.shape()[i];
        if (!fits)
            throw MLModelError(MLModelError::Code::featureType,
                               "The input feature \"" + input.name + "\" has shape " + describeDims(array.shape()) +
                                   " but the model expects " + describeDims(input.type.shape) + ".");
        arrays.push_back(value->multiArrayValue());
    }
    // The loop above lets an open dimension take whatever size it is given. The limits on those
    // sizes are applied here, over all inputs at once, because an enumerated combination can tie
    // the shape of one input to that of another.
    if (!function->flexibleShapes.defaultShapes.empty() || !function->flexibleShapes.rangeDims.empty() ||
        !function->flexibleShapes.enumeratedShapes.empty()) {
        std::map<std::string, std::vector<std::int64_t>, std::less<>> shapes;
        for (std::size_t i = 0; i < arrays.size(); ++i) shapes[function->inputs[i].name] = arrays[i]->shape();
        if (const auto refusal = function->flexibleShapes.check(shapes))
            throw MLModelError(MLModelError::Code::featureType, *refusal);
    }
    return arrays;
}

std::unique_ptr<MLFeatureProvider>
MLModel::Implementation::predictUnguarded(const std::vector<std::shared_ptr<MLMultiArray>>& inputs,
                                          const MLPredictionOptions& options, StateStorage* state) const {
    // Backings with an unknown name or no array are refused before the run, so such a mistake
    // leaves the state unchanged. The null check also lets the code after the run dereference
    // backings freely.
    for (const auto& [name, backing] : options.outputBackings) {
        if (description.outputDescriptionsByName.count(name) == 0)
            throw MLModelError(MLModelError::Code::featureType,
                               "The output backing \"" + name + "\" names no output of the model.");
        if (!backing)
            throw MLModelError(MLModelError::Code::featureType, "The output backing \"" + name + "\" has no array.");
    }
    // Inputs are copied out first, so a backing that is also an input is
    // read completely before anything is written into it.
    std::vector<at::Tensor> tensors;
    for (std::size_t i = 0; i < inputs.size(); ++i)
        tensors.push_back(multiArrayToTensor(*inputs[i], function->inputs[i].type.dataType));
    std::unique_lock<std::mutex> stateLock;
    std::vector<at::Tensor> buffers;
    if (state != nullptr) {
        // Held from the buffer checks to the end of the run, so two predictions given the same
        // state cannot interleave their updates. The mutex does not settle which of two waiting
        // predictions goes first.
        stateLock = std::unique_lock(state->mutex);
        for (const auto& declared : function->states) {
            // Buffers are looked up by name but collected in the order of function->states. A
            // state made by another model is therefore accepted if it has a buffer of the same
            // name, element type, rank and sizes for each declared state.
            const StateStorage::Buffer* buffer = state->find(declared.name);
            // Each state type has exactly one element, a tensor; the constructor refuses other
            // models.
            const MilType& contents = declared.type.elements.at(0);
            bool fits = buffer != nullptr && buffer->contents.dataType == contents.dataType &&
                        buffer->contents.rank() == contents.rank();
            for (std::size_t i = 0; fits && i < contents.rank(); ++i)
                fits = contents.shape[i] == unknownDimension ||
                       contents.shape[i] == buffer->tensor.size(static_cast<std::int64_t>(i));
            if (!fits)
                throw MLModelError(MLModelError::Code::featureType, "The state has no buffer \"" + declared.name +
                                                                        "\" of type " + describeType(contents) +
                                                                        ", which the model keeps.");
            // Copying an at::Tensor copies a handle to the same storage, so what the run writes
            // into the buffer in place stays in the state for the next prediction.
            buffers.push_back(buffer->tensor);
        }
    }
    std::vector<at::Tensor> results = function->run(std::move(tensors), std::move(buffers));
    // Released before the outputs are written, so the next prediction on this state need not wait
    // for that. Without a state the lock owns nothing, and unlocking it then would throw
    // std::system_error.
    if (stateLock.owns_lock()) stateLock.unlock();

    // Every backing is checked before any is written.
    for (std::size_t i = 0; i < results.size(); ++i) {
        const auto& name = function->outputs[i].name;
        const auto backing = options.outputBackings.find(name);
        if (backing == options.outputBackings.end()) continue;
        // Output sizes may depend on the inputs, so a backing's shape is compared with the actual
        // result. By now the run is over: if this throws, the backings are still unwritten, but a
        // state may already have been updated.
        const std::vector<std::int64_t> shape(results[i].sizes().begin(), results[i].sizes().end());
        if (backing->second->shape() != shape)
            throw MLModelError(MLModelError::Code::featureType, "The output backing \"" + name + "\" has shape " +
                                                                    describeDims(backing->second->shape()) +
                                                                    " but the output has shape " + describeDims(shape) +
                                                                    ".");
    }
    MLDictionaryFeatureProvider::Dictionary outputs;
    for (std::size_t i = 0; i < results.size(); ++i) {
        const auto& name = function->outputs[i].name;
        std::shared_ptr<MLMultiArray> array;
        if (const auto backing = options.outputBackings.find(name); backing != options.outputBackings.end()) {
            array = backing->second;
            writeTensor(results[i], *array);
        } else {
            // The described type decides, and metadata.json may have set it to something other
            // than the type the program declares for this output.
            const MLMultiArrayDataType type = description.outputDescriptionsByName.at(name).multiArrayConstraint.dataType;
            // A value made by this run alone becomes the array as it is,
            // instead of being copied into a zero-filled one.
            const std::vector<std::int64_t> shape(results[i].sizes().begin(), results[i].sizes().end());
            // The shape was read beforehand because the tensor is given away here. A null result
            // means it was not adopted; adoptTensor() must then leave results[i] intact, since the
            // fallback writes from it.
            array = adoptTensor(std::move(results[i]), type);
            if (!array) {
                array = std::make_shared<MLMultiArray>(shape, type);
                writeTensor(results[i], *array);
            }
        }
        // Output names are unique, as the constructor refuses a function that returns one twice;
        // otherwise emplace would silently drop the second value.
        outputs.emplace(name, MLFeatureValue(array));
    }
    return std::make_unique<MLDictionaryFeatureProvider>(std::move(outputs));
}

// The function-try block spans the whole constructor, so a libtorch failure at any step of loading
// reaches the caller as an invalidModel error.
MLModel::MLModel(const std::filesystem::path& contentsOf, MLModelConfiguration configuration) try {
    auto implementation = std::make_shared<Implementation>();
    implementation->bundle = contentsOf;
    implementation->configuration = configuration;
    const MilProgram program = parseProgramFile(contentsOf);

    std::optional<BundleMetadata> metadata;
    std::error_code error;
    // The metadata is optional. Without it, the function choice and the descriptions rest on the
    // configuration and the program alone.
    if (std::filesystem::exists(contentsOf / "metadata.json", error)) {
        try {
            metadata = parseBundleMetadata(readBundleFile(contentsOf / "metadata.json"));
        } catch (const BundleMetadataError& malformed) {
            throw MLModelError(MLModelError::Code::invalidModel, malformed.what());
        }
    }
    implementation->functionName = chooseFunction(program, configuration, metadata);
    // Only the first call in the process picks a default thread count; a later load keeps the
    // count already in force, including one given to setIntraOpThreadCount().
    applyIntraOpThreadSetting();
    implementation->function =
        compileFunction(program, implementation->functionName, contentsOf, configuration.compressedWeightHandling,
                        configuration.vectorProductWeights);

    const CompiledFunction& function = *implementation->function;
    // Null when there is no metadata or when it has no schemas for the chosen function. `none`
    // then takes the place of the missing lists, so every findFeature() call below has a vector to
    // search and finds nothing.
    const BundleSchemas* schemas = metadata ? metadata->schemasOf(implementation->functionName) : nullptr;
    static const std::vector<BundleFeature> none;
    if (schemas != nullptr) {
        checkSchemaNames(schemas->inputs, function.inputs, "input");
        checkSchemaNames(schemas->outputs, function.outputs, "output");
        checkSchemaNames(schemas->states, function.states, "state");
    }
    MLModelDescription& description = implementation->description;
    if (metadata) description.creatorDefinedMetadata = metadata->userDefined;
    for (const auto& input : function.inputs) {
        MLFeatureDescription inputDescription =
            describe(input, findFeature(schemas ? schemas->inputs : none, input.name), MLFeatureType::multiArray);
        const auto& defaults = function.flexibleShapes.defaultShapes;
        // A default shape from the program is used only if the metadata has no entry for the
        // input. An input declared [1, ?] with the default [1, 100] is then described as [1, 100];
        // with an entry, the result of describe() stands.
        if (const auto found = defaults.find(input.name);
            found != defaults.end() && (schemas == nullptr || !findFeature(schemas->inputs, input.name)))
            inputDescription.multiArrayConstraint.shape = found->second;
        inputDescription.multiArrayConstraint.shapeConstraint = shapeConstraintOf(function.flexibleShapes, input.name);
        description.inputDescriptionsByName.emplace(input.name, std::move(inputDescription));
    }
    for (const auto& output : function.outputs) {
        // Outputs are keyed by name, both here and in the provider a prediction returns, so a
        // second output of the same name would be lost.
        if (description.outputDescriptionsByName.count(output.name) != 0)
            throw MLModelError(MLModelError::Code::invalidModel,
                               "Invalid ML program: the output \"" + output.name + "\" is returned twice.");
        description.outputDescriptionsByName.emplace(
            output.name,
            describe(output, findFeature(schemas ? schemas->outputs : none, output.name), MLFeatureType::multiArray));
        // Keeps the order in which the function returns its outputs, alongside the descriptions
        // looked up by name.
        description.outputNames.push_back(output.name);
    }
    for (const auto& state : function.states) {
        // Has to come before the code that reads elements[0]. makeState() and predictUnguarded()
        // rely on it too when they call elements.at(0).
        if (state.type.elements.size() != 1 || !state.type.elements[0].isTensor())
            throw MLModelError(MLModelError::Code::invalidModel,
                               "Invalid ML program: the state \"" + state.name + "\" does not hold a tensor.");
        // Unwraps the state type so that describe() sees the shape and element type of the tensor
        // inside it.
        CompiledValue contents{state.name, state.type.elements[0], state.slot};
        MLFeatureDescription stateDescription =
            describe(contents, findFeature(schemas ? schemas->states : none, state.name), MLFeatureType::state);
        const MilDataType dataType = contents.type.dataType;
        // These are the types makeState() can allocate. It maps fp16 and int32 explicitly and
        // treats everything else as 32-bit float, so another type let through here would get a
        // buffer of the wrong type.
        if (dataType != MilDataType::fp16 && dataType != MilDataType::fp32 && dataType != MilDataType::int32)
            throw MLModelError(MLModelError::Code::invalidModel,
                               "Invalid ML program: the state \"" + state.name + "\" has element type " +
                                   std::string(milDataTypeName(dataType)) + "; states hold fp16, fp32 or int32.");
        if (const BundleFeature* described = findFeature(schemas ? schemas->states : none, state.name))
            checkDescribedState(state.name, contents.type, *described);
        // Tests the described shape, not the declared one, because makeState() allocates from it.
        // A state declared [1, ?, 64] passes if the metadata describes it as [1, 128, 64] and
        // fails if nothing fills the open dimension.
        for (const std::int64_t dimension : stateDescription.multiArrayConstraint.shape)
            if (dimension < 0)
                throw MLModelError(MLModelError::Code::invalidModel,
                                   "Invalid ML program: the state \"" + state.name + "\" has no fixed shape.");
        description.stateDescriptionsByName.emplace(state.name, std::move(stateDescription));
    }

    // Loading leaves freed memory inside the heap (decoded and expanded
    // weights, the program's syntax tree); give its pages back.
    ::malloc_trim(0);
    // Never destroyed: a thread still running as the process exits may log.
    static const platform::log::SystemLog* const log = new platform::log::SystemLog("com.velmora.coreml", "MLModel");
    log->log(platform::log::LogType::info, "Loaded " + contentsOf.string() + ", function " +
                                               implementation->functionName + " (" +
                                               std::to_string(function.steps.size()) + " operations to run), " +
                                               configuration.description() + "; " + function.compressedConstantsReport);
    // Assigned last, so an exception at an earlier step cannot leave a half-built model behind.
    implementation_ = std::move(implementation);
} catch (const c10::Error& error) {
    // The members are already destroyed when a constructor's function-try handler runs, so the
    // message is built from the parameter and the error alone.
    throw MLModelError(MLModelError::Code::invalidModel,
                       "Cannot load " + contentsOf.string() + ": " + error.what_without_backtrace());
}

MLModel::~MLModel() = default;
// Moving hands over the shared Implementation and leaves the source with none, so a moved-from
// model may only be assigned to or destroyed.
MLModel::MLModel(MLModel&&) noexcept = default;
MLModel& MLModel::operator=(MLModel&&) noexcept = default;

const MLModelDescription& MLModel::modelDescription() const {
    return implementation_->description;
}
const MLModelConfiguration& MLModel::configuration() const {
    return implementation_->configuration;
}
const std::string& MLModel::functionName() const {
    return implementation_->functionName;
}

// Guards the entry points that take no state: a function that declares states would otherwise run
// without the buffers it expects.
void MLModel::Implementation::requireStateless() const {
    if (function->states.empty()) return;
    std::string names;
    for (const auto& state : function->states) names += (names.empty() ? "" : ", ") + state.name;
    throw MLModelError(MLModelError::Code::featureType,
                       "The model keeps state (" + names + "); predict with a state made by makeState().");
}

std::unique_ptr<MLFeatureProvider> MLModel::prediction(const MLFeatureProvider& input,
                                                       const MLPredictionOptions& options) const {
    implementation_->requireStateless();
    return implementation_->predict(implementation_->collectInputs(input), options, nullptr);
}

MLArrayBatchProvider MLModel::predictions(const MLBatchProvider& fromBatch, const MLPredictionOptions& options) const {
    implementation_->requireStateless();
    std::vector<std::shared_ptr<const MLFeatureProvider>> results;
    results.reserve(static_cast<std::size_t>(fromBatch.count()));
    // Items run one after another on the calling thread, and the results keep the batch order. The
    // first item to fail throws, which discards the results before it; an empty batch gives an
    // empty result.
    for (std::int64_t i = 0; i < fromBatch.count(); ++i)
        results.push_back(implementation_->predict(implementation_->collectInputs(fromBatch.features(i)), options,
                                                   nullptr));
    return MLArrayBatchProvider(std::move(results));
}

std::unique_ptr<MLFeatureProvider> MLModel::prediction(const MLFeatureProvider& input, MLState& usingState,
                                                       const MLPredictionOptions& options) const {
    // A function that declares no states also accepts a state here: its buffers are simply not
    // looked at, though the mutex is still held during the run.
    return implementation_->predict(implementation_->collectInputs(input), options, usingState.storage_.get());
}

std::future<std::unique_ptr<MLFeatureProvider>> MLModel::predictionAsync(const MLFeatureProvider& input,
                                                                         MLPredictionOptions options) const {
    // The task gets its own share of the Implementation, so the model object may be moved or
    // destroyed while the prediction runs.
    std::shared_ptr<const Implementation> implementation = implementation_;
    implementation->requireStateless();
    // Inputs are checked on the calling thread, so a bad one throws from this call and not from
    // the future, and the provider itself is not needed afterwards. The arrays are still shared
    // and are read on the other thread, so leave their contents alone until the future is ready.
    auto inputs = implementation->collectInputs(input);
    // std::launch::async starts the work on its own thread. The destructor of the returned future
    // waits for it to finish, so dropping the future makes the call blocking. Errors of the run
    // itself surface from get().
    return std::async(std::launch::async,
                      [implementation = std::move(implementation), inputs = std::move(inputs),
                       options = std::move(options)] { return implementation->predict(inputs, options, nullptr); });
}

std::future<std::unique_ptr<MLFeatureProvider>> MLModel::predictionAsync(const MLFeatureProvider& input,
                                                                         std::shared_ptr<MLState> usingState,
                                                                         MLPredictionOptions options) const {
    // Refused before a thread is started, because the task dereferences the state.
    if (!usingState) throw MLModelError(MLModelError::Code::featureType, "The prediction was given no state.");
    std::shared_ptr<const Implementation> implementation = implementation_;
    auto inputs = implementation->collectInputs(input);
    // Capturing the shared pointer keeps the state alive until the run ends. Calls started
    // together on one state take turns in no fixed order; if the order matters, wait for each
    // future before starting the next call.
    return std::async(std::launch::async, [implementation = std::move(implementation), inputs = std::move(inputs),
                                           state = std::move(usingState), options = std::move(options)] {
        return implementation->predict(inputs, options, state->storage_.get());
    });
}

// Each call allocates new zero-filled buffers, so separate states hold separate histories of the
// same model.
std::shared_ptr<MLState> MLModel::makeState() const {
    auto storage = std::make_shared<StateStorage>();
    for (const auto& state : implementation_->function->states) {
        const MilType& contents = state.type.elements.at(0);
        const auto& shape =
            implementation_->description.stateDescriptionsByName.at(state.name).multiArrayConstraint.shape;
        // The last branch stands for fp32 alone, as the constructor let through no type besides
        // these three.
        const at::ScalarType storageType = contents.dataType == MilDataType::fp16    ? at::kHalf
                                           : contents.dataType == MilDataType::int32 ? at::kInt
                                                                                     : at::kFloat;
        // Keeps the declared element type but replaces open dimensions with the described sizes,
        // so the recorded type matches the tensor allocated for it.
        MilType fixed = contents;
        fixed.shape = shape;
        // A described shape too large to allocate fails here.
        at::Tensor buffer = translatingLibtorchErrors(
            MLModelError::Code::generic, "Cannot make the state buffer \"" + state.name + "\": ",
            [&] { return at::zeros(shape, at::TensorOptions().dtype(storageType)); });
        storage->buffers.push_back({state.name, fixed, std::move(buffer)});
    }
    // The buffers end up in name order, which can differ from the order of function->states;
    // predictUnguarded() restores the latter by looking each one up by name.
    std::sort(storage->buffers.begin(), storage->buffers.end(),
              [](const auto& a, const auto& b) { return a.name < b.name; });
    return std::shared_ptr<MLState>(new MLState(std::move(storage)));
}

const std::string& MLModel::compressedWeightsReport() const {
    return implementation_->function->compressedConstantsReport;
}

namespace {

// The first operation of `block` the runtime does not know, if any.
const MilOperation* unknownOperation(const MilBlock& block, int opset) {
    for (const auto& operation : block.operations) {
        // These three types are exempt from the registry lookup. The blocks nested in an operation
        // are searched right after it, so the operation returned is the first unknown one in
        // program order; it points into `block`.
        if (operation.type != "const" && operation.type != "cond" && operation.type != "while_loop" &&
            OperationRegistry::shared().find(operation.type, opset) == nullptr)
            return &operation;
        for (const auto& nested : operation.blocks)
            if (const MilOperation* found = unknownOperation(nested, opset)) return found;
    }
    return nullptr;
}

} // namespace

std::filesystem::path MLModel::compileModel(const std::filesystem::path& at) {
    std::filesystem::path bundle;
    try {
        bundle = package::compileModelPackage(at);
    } catch (const package::ModelPackageError& error) {
        throw MLModelError(MLModelError::Code::invalidModel, error.what());
    }
    // Like a compiler that knows the operation set, refuse what no load
    // could run, before the caller keeps the bundle.
    try {
        // The bundle just written is read back through the same parser a load uses, so a program
        // that does not parse is refused here as well.
        const MilProgram program = parseProgramFile(bundle);
        for (const auto& function : program.functions) {
            // An opset name that parseOpset() cannot read counts as 0 in the registry lookup; the
            // error message still shows the name as written.
            const int opset = parseOpset(function.opset).value_or(0);
            if (const MilOperation* operation = unknownOperation(function.body, opset))
                throw MLModelError(MLModelError::Code::unsupportedOperation,
                                   "Unsupported ML program operation: " + operation->type + " (function " +
                                       function.name + ", opset " + function.opset + ")");
        }
    } catch (...) {
        std::error_code ignored;
        // Deletes the folder around the bundle, not just the bundle, so compileModelPackage() must
        // place each bundle in a folder of its own. Passing an error_code keeps a failed deletion
        // from replacing the exception being rethrown.
        std::filesystem::remove_all(bundle.parent_path(), ignored);
        throw;
    }
    return bundle;
}

std::vector<std::string> MLModel::functionNames(const std::filesystem::path& compiledBundle) {
    std::vector<std::string> names;
    // Parses the program without compiling a function, and lists the names in program order. The
    // range-for extends the life of the temporary program whose member it walks, so the references
    // stay valid throughout the loop.
    for (const auto& function : parseProgramFile(compiledBundle).functions) names.push_back(function.name);
    return names;
}

} // namespace platform::coreml
