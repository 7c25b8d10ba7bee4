#pragma once

#include "platform/coreml/MLArrayBatchProvider.h"
#include "platform/coreml/MLFeatureProvider.h"
#include "platform/coreml/MLModelConfiguration.h"
#include "platform/coreml/MLModelDescription.h"
#include "platform/coreml/MLPredictionOptions.h"
#include "platform/coreml/MLState.h"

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
    // A stateful model needs a state: this form throws featureType for one.
    std::unique_ptr<MLFeatureProvider> prediction(const MLFeatureProvider& input,
                                                  const MLPredictionOptions& options = {}) const;
    // Runs the model with a state, whose buffers the prediction reads and
    // updates. The state must hold every state buffer the model's function
    // declares, of the declared type (featureType otherwise); it may come
    // from another function of the same bundle. Predictions with one state
    // wait for each other.
    std::unique_ptr<MLFeatureProvider> prediction(const MLFeatureProvider& input, MLState& usingState,
                                                  const MLPredictionOptions& options = {}) const;
    // Runs the model on every item of a batch, in order, and returns one
    // result per item at the same index. The options apply to each item. The
    // first failing item ends the call with its error; an empty batch gives
    // an empty result without running anything.
    MLArrayBatchProvider predictions(const MLBatchProvider& fromBatch, const MLPredictionOptions& options = {}) const;
    // The same on another thread. The input's arrays are taken when the
    // call is made; the model may be destroyed before the result arrives.
    std::future<std::unique_ptr<MLFeatureProvider>> predictionAsync(const MLFeatureProvider& input,
                                                                    MLPredictionOptions options = {}) const;

    std::future<std::unique_ptr<MLFeatureProvider>> predictionAsync(const MLFeatureProvider& input,
                                                                    std::shared_ptr<MLState> usingState,
                                                                    MLPredictionOptions options = {}) const;

    // A new state with every state buffer of the model's function, all
    // zero. A model without states makes an empty one.
    std::shared_ptr<MLState> makeState() const;

    // What the load did with compressed constants and with the weights of
    // one-row products, and why, in one line.
    const std::string& compressedWeightsReport() const;

    // The function names of a bundle, in the order the program lists them.
    static std::vector<std::string> functionNames(const std::filesystem::path& compiledBundle);

    // Compiles an uncompiled model, a package `X.mlpackage/` or a bare
    // `X.mlmodel` without weight files, into a bundle `X.mlmodelc/` in a fresh
    // private folder and returns the bundle's path; the caller moves or
    // removes it. The input is never changed. Throws MLModelError:
    // invalidModel naming what is malformed (or the model type when it is not
    // an ML program), unsupportedOperation for an operation this runtime does
    // not run. A failure leaves nothing behind.
    static std::filesystem::path compileModel(const std::filesystem::path& at);

private:
    struct Implementation;
    std::shared_ptr<const Implementation> implementation_;
};

} // namespace platform::coreml
