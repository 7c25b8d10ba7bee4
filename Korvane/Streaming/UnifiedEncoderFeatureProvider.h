/*
 * Declares the provider through which an encoder prediction reads its inputs from shared arrays.
 * The set of names is built once at construction and copied out on request.
 */
#pragma once

#include "platform/coreml/MLFeatureProvider.h"
#include "platform/coreml/MLMultiArray.h"

#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>

namespace korvane {

// The unified encoder's inputs: "mel", "mel_length" and, for the
// multilingual family, "prompt_id".
class UnifiedEncoderFeatureProvider final : public platform::coreml::MLFeatureProvider {
public:
    // Leaving out promptId, or passing null, gives a provider with two inputs.
    UnifiedEncoderFeatureProvider(std::shared_ptr<platform::coreml::MLMultiArray> mel,
                                  std::shared_ptr<platform::coreml::MLMultiArray> melLength,
                                  std::shared_ptr<platform::coreml::MLMultiArray> promptId = nullptr);

    std::set<std::string> featureNames() const override { return featureNames_; }
    std::optional<platform::coreml::MLFeatureValue> featureValue(std::string_view featureName) const override;

private:
    // Contains "prompt_id" exactly when promptId_ is set; neither changes after construction.
    std::set<std::string> featureNames_;
    std::shared_ptr<platform::coreml::MLMultiArray> mel_;
    std::shared_ptr<platform::coreml::MLMultiArray> melLength_;
    std::shared_ptr<platform::coreml::MLMultiArray> promptId_;
};

} // namespace korvane
