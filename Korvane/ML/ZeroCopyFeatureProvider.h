#pragma once

#include "platform/coreml/MLFeatureProvider.h"

#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace korvane {

// A model input over a fixed dictionary of feature values. The values share
// their arrays, so one model's output can feed the next without a copy.
class ZeroCopyFeatureProvider : public platform::coreml::MLFeatureProvider {
public:
    using Features = std::map<std::string, platform::coreml::MLFeatureValue, std::less<>>;

    explicit ZeroCopyFeatureProvider(Features features) : features_(std::move(features)) {}

    std::set<std::string> featureNames() const override;
    std::optional<platform::coreml::MLFeatureValue> featureValue(std::string_view featureName) const override;

    // `from`'s output `outputName` alone, under the input name `to`; nothing
    // when `from` has no such output.
    static std::optional<ZeroCopyFeatureProvider> chain(const platform::coreml::MLFeatureProvider& from,
                                                        std::string_view outputName, const std::string& to);

private:
    Features features_;
};

} // namespace korvane
