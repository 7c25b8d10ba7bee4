/*
 * Answers feature lookups from a map that the provider owns; chaining wraps one output of another
 * provider as a single-entry map under the next model's input name.
 */
#include "Korvane/ML/ZeroCopyFeatureProvider.h"

namespace korvane {

using platform::coreml::MLFeatureValue;

std::set<std::string> ZeroCopyFeatureProvider::featureNames() const {
    std::set<std::string> names;
    for (const auto& entry : features_) names.insert(entry.first);
    return names;
}

std::optional<MLFeatureValue> ZeroCopyFeatureProvider::featureValue(std::string_view featureName) const {
    const auto found = features_.find(featureName);
    // An unknown name gives no value rather than an error.
    if (found == features_.end()) return std::nullopt;
    return found->second;
}

std::optional<ZeroCopyFeatureProvider> ZeroCopyFeatureProvider::chain(const platform::coreml::MLFeatureProvider& from,
                                                                      std::string_view outputName,
                                                                      const std::string& to) {
    auto value = from.featureValue(outputName);
    if (!value) return std::nullopt;
    // The result holds this entry alone; other inputs the next model needs are not carried over.
    return ZeroCopyFeatureProvider(Features{{to, std::move(*value)}});
}

} // namespace korvane
