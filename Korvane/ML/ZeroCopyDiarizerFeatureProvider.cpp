/*
 * Serves named feature values from a map held by the provider. Chaining builds a provider from
 * another one's output, so the result of one prediction can become an input of the next, and
 * batching builds one provider per waveform and mask pair.
 */
#include "Korvane/ML/ZeroCopyDiarizerFeatureProvider.h"

#include <algorithm>

namespace korvane {

using platform::coreml::MLFeatureValue;

std::set<std::string> ZeroCopyDiarizerFeatureProvider::featureNames() const {
    std::set<std::string> names;
    for (const auto& entry : features_) names.insert(entry.first);
    return names;
}

std::optional<MLFeatureValue> ZeroCopyDiarizerFeatureProvider::featureValue(std::string_view featureName) const {
    // The map's transparent comparator lets a string_view be looked up without building a
    // std::string.
    const auto found = features_.find(featureName);
    if (found == features_.end()) return std::nullopt;
    return found->second;
}

std::optional<ZeroCopyDiarizerFeatureProvider>
ZeroCopyDiarizerFeatureProvider::chain(const platform::coreml::MLFeatureProvider& from, std::string_view outputName,
                                       const std::string& to, Features additionalFeatures) {
    const auto value = from.featureValue(outputName);
    if (!value) return std::nullopt;
    // The dictionary is this function's own parameter, so replacing an entry does not alter one
    // the caller kept.
    additionalFeatures.insert_or_assign(to, *value);
    return ZeroCopyDiarizerFeatureProvider(std::move(additionalFeatures));
}

std::vector<ZeroCopyDiarizerFeatureProvider> ZeroCopyDiarizerFeatureProvider::batchProvider(
    const std::vector<std::shared_ptr<platform::coreml::MLMultiArray>>& waveforms,
    const std::vector<std::shared_ptr<platform::coreml::MLMultiArray>>& masks) {
    std::vector<ZeroCopyDiarizerFeatureProvider> providers;
    // Surplus entries are dropped: 3 waveforms and 2 masks give 2 providers.
    const std::size_t pairs = std::min(waveforms.size(), masks.size());
    for (std::size_t i = 0; i < pairs; ++i)
        providers.emplace_back(
            Features{{"waveform", MLFeatureValue(waveforms[i])}, {"mask", MLFeatureValue(masks[i])}});
    return providers;
}

} // namespace korvane
