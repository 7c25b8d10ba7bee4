#pragma once

#include "platform/coreml/MLFeatureProvider.h"
#include "platform/coreml/MLMultiArray.h"

#include <memory>

namespace korvane {

// Serves the joint model's two inputs from arrays the decoder refills in
// place before every step, so one provider lasts a whole decoder call.
class ReusableJointInputProvider : public platform::coreml::MLFeatureProvider {
public:
    ReusableJointInputProvider(std::shared_ptr<platform::coreml::MLMultiArray> encoderStep,
                               std::shared_ptr<platform::coreml::MLMultiArray> decoderStep);

    // "encoder_step" and "decoder_step".
    std::set<std::string> featureNames() const override;
    std::optional<platform::coreml::MLFeatureValue> featureValue(std::string_view featureName) const override;

    std::shared_ptr<platform::coreml::MLMultiArray> encoderStep;
    std::shared_ptr<platform::coreml::MLMultiArray> decoderStep;
};

} // namespace korvane
