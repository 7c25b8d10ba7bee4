/*
 * Loads the classifier model, from the hub or from a local path, and scores requests with it.
 * Every way in ends at the constructor, which checks the model's declared inputs and outputs
 * before a manager exists. A score then encodes the texts, runs the model under a lock, checks
 * what came back and copies the answer into the result. Temporary folders made while compiling are
 * removed on success and on failure.
 */
#include "Korvane/OptionClassifier/CuaS1FormsManager.h"

#include "Korvane/ML/MLModelConfigurationUtils.h"
#include "Korvane/ModelHub/ModelHub.h"
#include "Korvane/ModelHub/ModelNames.h"
#include "Korvane/OptionClassifier/CuaS1FormsError.h"
#include "Korvane/OptionClassifier/CuaS1FormsInput.h"
#include "Korvane/OptionClassifier/CuaS1FormsOutput.h"
#include "Korvane/OptionClassifier/CuaS1FormsPackage.h"
#include "Korvane/Shared/CancellationError.h"
#include "platform/coreml/MLDictionaryFeatureProvider.h"
#include "platform/coreml/MLModelConfiguration.h"

#include <cstring>
#include <set>
#include <utility>

namespace korvane {

namespace fs = std::filesystem;
using platform::coreml::MLFeatureType;
using platform::coreml::MLModel;
using platform::coreml::MLMultiArray;
using platform::coreml::MLMultiArrayDataType;

namespace {

// These shapes must agree with the byte and option limits in the class, which size the encoded
// arrays: 1 × 32 × 96 is the 3072 entries of optionIds.
const std::vector<std::int64_t> contextShape = {1, 224};
const std::vector<std::int64_t> optionShape = {1, 32, 96};
const std::vector<std::int64_t> maskShape = {1, 32};
const std::vector<std::int64_t> outputShape = {1, 32};

// The match is exact, so a model that declares another size in any dimension is refused. The
// feature type is tested first because the array constraint matters only for a multi-array.
bool fits(const platform::coreml::MLFeatureDescription& feature, MLMultiArrayDataType type,
          const std::vector<std::int64_t>& shape) {
    return feature.type == MLFeatureType::multiArray && feature.multiArrayConstraint.dataType == type &&
           feature.multiArrayConstraint.shape == shape;
}

// Copies by flat index without comparing sizes, so the shape must hold at least as many elements
// as there are values.
std::shared_ptr<MLMultiArray> makeArray(const std::vector<std::int32_t>& values,
                                        const std::vector<std::int64_t>& shape) {
    auto array = std::make_shared<MLMultiArray>(shape, MLMultiArrayDataType::int32);
    for (std::size_t i = 0; i < values.size(); ++i) array->setValue(static_cast<std::int64_t>(i), values[i]);
    return array;
}

// Checks the array that a prediction really returned, as validateModel saw only the declared
// description. An absent output and one that is not an array end in the same error.
std::vector<float> readOutput(const std::string& name, const platform::coreml::MLFeatureProvider& provider) {
    const auto value = provider.featureValue(name);
    const MLMultiArray* array = value ? value->multiArrayValue().get() : nullptr;
    if (array == nullptr || array->shape() != outputShape || array->dataType() != MLMultiArrayDataType::float32)
        throw CuaS1FormsError::invalidOutput(name + " must be float32 [1, 32]");
    std::vector<float> values(32);
    for (std::size_t i = 0; i < values.size(); ++i)
        values[i] = static_cast<float>(array->value(static_cast<std::int64_t>(i)));
    return values;
}

} // namespace

// The model is dereferenced at once, so it must not be null. A throw here means that no manager
// comes into being.
CuaS1FormsManager::CuaS1FormsManager(std::shared_ptr<const MLModel> model) : model_(std::move(model)) {
    validateModel(model_->modelDescription());
}

void CuaS1FormsManager::validateModel(const platform::coreml::MLModelDescription& description) {
    std::set<std::string> names;
    for (const auto& [name, feature] : description.inputDescriptionsByName) names.insert(name);
    // Comparing whole sets refuses extra inputs as well as missing ones, and it guarantees that
    // each lookup by name below finds an entry.
    if (names != std::set<std::string>{"context_ids", "option_ids", "option_mask"})
        throw CuaS1FormsError::invalidModel("Unexpected input names");
    const std::vector<std::pair<std::string, const std::vector<std::int64_t>*>> inputs = {
        {"context_ids", &contextShape}, {"option_ids", &optionShape}, {"option_mask", &maskShape}};
    for (const auto& [name, shape] : inputs)
        if (!fits(description.inputDescriptionsByName.find(name)->second, MLMultiArrayDataType::int32, *shape))
            throw CuaS1FormsError::invalidModel("Unexpected shape or type for " + name);
    // Outputs are looked up one by one, so a model may declare further outputs, unlike inputs.
    for (const std::string name : {"logits", "probabilities"}) {
        const auto found = description.outputDescriptionsByName.find(name);
        if (found == description.outputDescriptionsByName.end() ||
            !fits(found->second, MLMultiArrayDataType::float32, outputShape))
            throw CuaS1FormsError::invalidModel("Unexpected shape or type for " + name);
    }
}

fs::path CuaS1FormsManager::defaultCacheDirectory() {
    return MLModelConfigurationUtils::defaultModelsDirectory();
}

std::unique_ptr<CuaS1FormsManager> CuaS1FormsManager::load(const std::optional<fs::path>& cacheDirectory,
                                                           platform::coreml::MLComputeUnits computeUnits,
                                                           const DownloadProgressHandler& progressHandler) {
    const std::string modelFile(ModelNames::CuaS1Forms::modelFile);
    const ModelHub::LoadedModels models =
        ModelHub::loadModels(Repo::cuaS1Forms, {modelFile}, cacheDirectory ? *cacheDirectory : defaultCacheDirectory(),
                             computeUnits, std::nullopt, DownloadConfig::defaultConfig, progressHandler);
    const auto found = models.find(modelFile);
    // A missing entry and a null model are both turned into an error here, because the constructor
    // needs a real model.
    if (found == models.end() || found->second == nullptr)
        throw CuaS1FormsError::invalidModel("Downloaded model is missing " + modelFile);
    return std::make_unique<CuaS1FormsManager>(found->second);
}

std::unique_ptr<CuaS1FormsManager> CuaS1FormsManager::load(const fs::path& from,
                                                           platform::coreml::MLComputeUnits computeUnits) {
    platform::coreml::MLModelConfiguration configuration;
    configuration.computeUnits = computeUnits;
    const fs::path extension = from.extension();
    // A compiled model is loaded where it lies, with nothing copied or removed. The extension must
    // match exactly.
    if (extension == ".mlmodelc")
        return std::make_unique<CuaS1FormsManager>(std::make_shared<const MLModel>(from, configuration));
    if (extension != ".mlpackage") throw CuaS1FormsError::invalidModel("Expected a .mlpackage or .mlmodelc URL");

    // The url is either the caller's own package, with its path resolved, or a link-free copy.
    // Only a copy comes with a temporary directory.
    const CuaS1FormsPackage package = CuaS1FormsPackage::prepare(from);
    // Removes the copy if there is one and leaves the caller's own package alone. The error_code
    // form keeps a failed cleanup from replacing the error being passed on.
    const auto removeCopy = [&] {
        std::error_code ignored;
        if (package.temporaryDirectory) fs::remove_all(*package.temporaryDirectory, ignored);
    };
    fs::path bundle;
    try {
        bundle = MLModel::compileModel(package.url);
    } catch (...) {
        // The compile error goes on to the caller, but the copy must be gone first, as nothing
        // else holds its path.
        removeCopy();
        throw;
    }
    // Once compiled, the bundle no longer depends on the copy, which can go before the model is
    // loaded.
    removeCopy();
    // The compiled bundle has a private folder of its own; the loaded model
    // keeps its weights mapped, so the folder can go at once.
    std::shared_ptr<const MLModel> model;
    try {
        model = std::make_shared<const MLModel>(bundle, configuration);
    } catch (...) {
        // The whole parent folder goes, not just the bundle inside it, so that a failed load
        // leaves nothing behind.
        std::error_code ignored;
        fs::remove_all(bundle.parent_path(), ignored);
        throw;
    }
    std::error_code ignored;
    fs::remove_all(bundle.parent_path(), ignored);
    return std::make_unique<CuaS1FormsManager>(std::move(model));
}

CuaS1FormsResult CuaS1FormsManager::score(const std::string& context, const std::vector<std::string>& options,
                                          std::stop_token stopToken) {
    // Held until the result is built, so a second caller waits here for the whole of the first
    // score.
    std::lock_guard lock(mutex_);
    // Tested after the lock is taken, so a call cancelled while it waited stops before any work. A
    // stop requested later in the call is not noticed.
    if (stopToken.stop_requested()) throw CancellationError();
    // A request outside the limits throws here, before the model runs.
    const CuaS1FormsInput input(context, options);
    const platform::coreml::MLDictionaryFeatureProvider features(
        std::map<std::string, std::shared_ptr<MLMultiArray>>{{"context_ids", makeArray(input.contextIds, contextShape)},
                                                             {"option_ids", makeArray(input.optionIds, optionShape)},
                                                             {"option_mask", makeArray(input.optionMask, maskShape)}});
    const auto prediction = model_->prediction(features);
    const std::vector<float> logits = readOutput("logits", *prediction);
    const std::vector<float> raw = readOutput("probabilities", *prediction);
    // Takes all 32 slots plus the number of real options, and keeps only that many leading
    // entries.
    CuaS1FormsOutput output(logits, raw, static_cast<int>(options.size()));
    CuaS1FormsResult result;
    result.selectedIndex = output.selectedIndex;
    // The index is in range because the output ranks only the live slots, one for each option.
    result.selectedOption = options[static_cast<std::size_t>(output.selectedIndex)];
    result.probabilities = std::move(output.probabilities);
    result.rawProbabilities = std::move(output.rawProbabilities);
    result.logits = std::move(output.logits);
    result.contextWasTruncated = input.contextWasTruncated;
    result.truncatedOptionIndices = input.truncatedOptionIndices;
    return result;
}

} // namespace korvane
