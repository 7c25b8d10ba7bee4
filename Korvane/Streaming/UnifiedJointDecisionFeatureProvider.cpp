/*
 * Gives the joint model its encoder or decoder array, chosen by the first letter of the requested
 * name.
 */
#include "Korvane/Streaming/UnifiedJointDecisionFeatureProvider.h"

#include <utility>

namespace korvane {

using platform::coreml::MLFeatureValue;
using platform::coreml::MLMultiArray;

UnifiedJointDecisionFeatureProvider::UnifiedJointDecisionFeatureProvider(std::shared_ptr<MLMultiArray> encoderStep,
                                                                         std::shared_ptr<MLMultiArray> decoderStep)
    : encoderStep_(std::move(encoderStep)), decoderStep_(std::move(decoderStep)) {}

std::optional<MLFeatureValue> UnifiedJointDecisionFeatureProvider::featureValue(std::string_view featureName) const {
    // The emptiness test must come first, because front() on an empty view is undefined; an empty
    // name gets the decoder array.
    return MLFeatureValue(!featureName.empty() && featureName.front() == 'e' ? encoderStep_ : decoderStep_);
}

} // namespace korvane
