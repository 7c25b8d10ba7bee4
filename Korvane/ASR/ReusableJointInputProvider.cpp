/*
 * Answers the joint model's input requests by name, wrapping the stored shared array in a new
 * feature value on each call.
 */
#include "Korvane/ASR/ReusableJointInputProvider.h"

#include <utility>

namespace korvane {

using platform::coreml::MLFeatureValue;
using platform::coreml::MLMultiArray;

ReusableJointInputProvider::ReusableJointInputProvider(std::shared_ptr<MLMultiArray> encoderStep,
                                                       std::shared_ptr<MLMultiArray> decoderStep)
    : encoderStep(std::move(encoderStep)), decoderStep(std::move(decoderStep)) {}

std::set<std::string> ReusableJointInputProvider::featureNames() const {
    // These names must stay the same as those compared in featureValue, or a listed input would
    // come back empty.
    return {"encoder_step", "decoder_step"};
}

std::optional<MLFeatureValue> ReusableJointInputProvider::featureValue(std::string_view featureName) const {
    if (featureName == "encoder_step") return MLFeatureValue(encoderStep);
    if (featureName == "decoder_step") return MLFeatureValue(decoderStep);
    // An unknown name is an empty result, not an error.
    return std::nullopt;
}

} // namespace korvane
