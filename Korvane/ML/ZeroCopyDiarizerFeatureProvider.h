#pragma once

#include "platform/coreml/MLFeatureProvider.h"

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace korvane {

// A feature provider over a fixed name-to-value dictionary; values share
// their arrays, nothing is copied.
class ZeroCopyDiarizerFeatureProvider : public platform::coreml::MLFeatureProvider {
public:
    using Features = std::map<std::string, platform::coreml::MLFeatureValue, std::less<>>;

    explicit ZeroCopyDiarizerFeatureProvider(Features features) : features_(std::move(features)) {}

    std::set<std::string> featureNames() const override;
    std::optional<platform::coreml::MLFeatureValue> featureValue(std::string_view featureName) const override;
    const Features& features() const { return features_; }

    // The additional features plus `from`'s output `outputName` under the
    // name `to` (replacing an entry of that name); nothing when `from` has
    // no such output.
    static std::optional<ZeroCopyDiarizerFeatureProvider> chain(const platform::coreml::MLFeatureProvider& from,
                                                                std::string_view outputName, const std::string& to,
                                                                Features additionalFeatures);
    // One provider with "waveform" and "mask" per pair, as many as the
    // shorter list has entries.
    static std::vector<ZeroCopyDiarizerFeatureProvider>
    batchProvider(const std::vector<std::shared_ptr<platform::coreml::MLMultiArray>>& waveforms,
                  const std::vector<std::shared_ptr<platform::coreml::MLMultiArray>>& masks);

private:
    Features features_;
};

} // namespace korvane
