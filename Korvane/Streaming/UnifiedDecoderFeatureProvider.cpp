/*
 * Hands Core ML the four input arrays of the prediction network, sharing ownership so that they
 * live at least as long as the provider. featureNames announces the names, and featureValue picks
 * the array without comparing whole strings.
 */
#include "Korvane/Streaming/UnifiedDecoderFeatureProvider.h"

#include <utility>

namespace korvane {

using platform::coreml::MLFeatureValue;
using platform::coreml::MLMultiArray;

UnifiedDecoderFeatureProvider::UnifiedDecoderFeatureProvider(std::shared_ptr<MLMultiArray> hIn,
                                                             std::shared_ptr<MLMultiArray> cIn,
                                                             std::shared_ptr<MLMultiArray> targets,
                                                             std::shared_ptr<MLMultiArray> targetLength)
    : hIn_(std::move(hIn)), cIn_(std::move(cIn)), targets_(std::move(targets)), targetLength_(std::move(targetLength)) {
}

std::set<std::string> UnifiedDecoderFeatureProvider::featureNames() const {
    return {"targets", "target_length", "h_in", "c_in"};
}

std::optional<MLFeatureValue> UnifiedDecoderFeatureProvider::featureValue(std::string_view featureName) const {
    // "targets" has 7 characters, "h_in" and "c_in" have 4, and "target_length" with 13 falls
    // through to the last return. A further input would need a branch of its own.
    if (featureName.size() == 7) return MLFeatureValue(targets_);
    if (featureName.size() == 4) return MLFeatureValue(featureName.front() == 'h' ? hIn_ : cIn_);
    return MLFeatureValue(targetLength_);
}

} // namespace korvane
