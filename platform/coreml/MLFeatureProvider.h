#pragma once

#include "platform/coreml/MLFeatureValue.h"

#include <optional>
#include <set>
#include <string>
#include <string_view>

namespace platform::coreml {

// Anything that can hand named feature values to a model or receive them
// from one.
class MLFeatureProvider {
public:
    virtual ~MLFeatureProvider() = default;

    virtual std::set<std::string> featureNames() const = 0;
    // The value under `featureName`, or nothing when there is none.
    virtual std::optional<MLFeatureValue> featureValue(std::string_view featureName) const = 0;
};

} // namespace platform::coreml
