/*
 * Declares a small provider that pairs one encoder array with one decoder array as the joint
 * model's input; the pairing stays fixed for the provider's lifetime.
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

// The unified joint decision's inputs "encoder_step" and "decoder_step",
// told apart by their first character.
class UnifiedJointDecisionFeatureProvider final : public platform::coreml::MLFeatureProvider {
public:
    UnifiedJointDecisionFeatureProvider(std::shared_ptr<platform::coreml::MLMultiArray> encoderStep,
                                        std::shared_ptr<platform::coreml::MLMultiArray> decoderStep);

    std::set<std::string> featureNames() const override { return {"encoder_step", "decoder_step"}; }
    // Never returns nullopt: a name outside featureNames also gets one of the two arrays, so the
    // result means something only for the announced names.
    std::optional<platform::coreml::MLFeatureValue> featureValue(std::string_view featureName) const override;

private:
    std::shared_ptr<platform::coreml::MLMultiArray> encoderStep_;
    std::shared_ptr<platform::coreml::MLMultiArray> decoderStep_;
};

} // namespace korvane
