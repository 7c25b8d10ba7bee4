/*
 * Serves the encoder's input arrays by exact name, the prompt being optional. The constructor
 * settles the name set by whether a prompt array was given, and featureValue applies the same
 * condition, so the two agree.
 */
#include "Korvane/Streaming/UnifiedEncoderFeatureProvider.h"

#include <utility>

namespace korvane {

using platform::coreml::MLFeatureValue;
using platform::coreml::MLMultiArray;

UnifiedEncoderFeatureProvider::UnifiedEncoderFeatureProvider(std::shared_ptr<MLMultiArray> mel,
                                                             std::shared_ptr<MLMultiArray> melLength,
                                                             std::shared_ptr<MLMultiArray> promptId)
    : featureNames_{"mel", "mel_length"}, mel_(std::move(mel)), melLength_(std::move(melLength)),
      promptId_(std::move(promptId)) {
    // Tests the member, because the parameter has been moved from and is null by now.
    if (promptId_) featureNames_.insert("prompt_id");
}

std::optional<MLFeatureValue> UnifiedEncoderFeatureProvider::featureValue(std::string_view featureName) const {
    if (featureName == "mel") return MLFeatureValue(mel_);
    if (featureName == "mel_length") return MLFeatureValue(melLength_);
    if (featureName == "prompt_id" && promptId_) return MLFeatureValue(promptId_);
    return std::nullopt;
}

} // namespace korvane
