#pragma once

#include "platform/coreml/MLFeatureProvider.h"
#include "platform/coreml/MLModelConfiguration.h"
#include "platform/coreml/MLModelDescription.h"
#include "platform/coreml/MLPredictionOptions.h"

#include <filesystem>
#include <future>
#include <memory>
#include <string>
#include <vector>

namespace platform::coreml {

// A compiled ML-program bundle (`Name.mlmodelc/`) loaded for prediction.
// Loading reads `model.mil`, `metadata.json` and the weight file and checks
// everything that can be checked before a prediction; an operation the
// runtime does not know fails the load. A loaded model never changes, so
// any number of threads may predict with it at the same time.
class MLModel {
public:
    // Throws MLModelError: io when the bundle cannot be read, invalidModel
    // for malformed contents, unsupportedOperation, functionNotFound.
    explicit MLModel(const std::filesystem::path& contentsOf, MLModelConfiguration configuration = {});
    ~MLModel();
    MLModel(MLModel&&) noexcept;
    MLModel& operator=(MLModel&&) noexcept;

    const MLModelDescription& modelDescription() const;
    const MLModelConfiguration& configuration() const;
    // The function this model runs.
    const std::string& functionName() const;

    // Runs the model. Every input the description lists must be present as
    // a multi-array of the described shape (any data type; values are
    // converted). Outputs named in the options' backings are written into
    // those arrays, which the result then holds; the others come back as
    // new dense arrays. Throws MLModelError (featureType for unfit inputs
    // or backings, generic when an operation fails).
    std::unique_ptr<MLFeatureProvider> prediction(const MLFeatureProvider& input,
                                                  const MLPredictionOptions& options = {}) const;
    // The same on another thread. The input's arrays are taken when the
    // call is made; the model may be destroyed before the result arrives.
    std::future<std::unique_ptr<MLFeatureProvider>> predictionAsync(const MLFeatureProvider& input,
                                                                    MLPredictionOptions options = {}) const;

    // The function names of a bundle, in the order the program lists them.
    static std::vector<std::string> functionNames(const std::filesystem::path& compiledBundle);

private:
    struct Implementation;
    std::shared_ptr<const Implementation> implementation_;
};

} // namespace platform::coreml
