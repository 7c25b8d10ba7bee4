#pragma once

#include "platform/coreml/MLFeatureProvider.h"
#include "platform/coreml/MLMultiArray.h"

#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>

namespace korvane {

// The unified prediction network's inputs "targets", "target_length",
// "h_in" and "c_in". The model asks only for those, so the name's length
// and first character tell them apart.
class UnifiedDecoderFeatureProvider final : public platform::coreml::MLFeatureProvider {
public:
    UnifiedDecoderFeatureProvider(std::shared_ptr<platform::coreml::MLMultiArray> hIn,
                                  std::shared_ptr<platform::coreml::MLMultiArray> cIn,
                                  std::shared_ptr<platform::coreml::MLMultiArray> targets,
                                  std::shared_ptr<platform::coreml::MLMultiArray> targetLength);

    std::set<std::string> featureNames() const override;
    std::optional<platform::coreml::MLFeatureValue> featureValue(std::string_view featureName) const override;

private:
    std::shared_ptr<platform::coreml::MLMultiArray> hIn_;
    std::shared_ptr<platform::coreml::MLMultiArray> cIn_;
    std::shared_ptr<platform::coreml::MLMultiArray> targets_;
    std::shared_ptr<platform::coreml::MLMultiArray> targetLength_;
};

} // namespace korvane
