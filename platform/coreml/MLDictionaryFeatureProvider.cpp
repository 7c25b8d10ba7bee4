/*
 * Fills the name-to-value map from ready values or from bare arrays and answers lookups out of it.
 */
#include "platform/coreml/MLDictionaryFeatureProvider.h"

namespace platform::coreml {

MLDictionaryFeatureProvider::MLDictionaryFeatureProvider(Dictionary dictionary) : dictionary_(std::move(dictionary)) {}

MLDictionaryFeatureProvider::MLDictionaryFeatureProvider(
    const std::map<std::string, std::shared_ptr<MLMultiArray>>& arrays) {
    // The MLFeatureValue constructor throws on a null array, so one empty entry makes the whole
    // construction fail.
    for (const auto& [name, array] : arrays) dictionary_.emplace(name, MLFeatureValue(array));
}

std::set<std::string> MLDictionaryFeatureProvider::featureNames() const {
    std::set<std::string> names;
    for (const auto& entry : dictionary_) names.insert(entry.first);
    return names;
}

std::optional<MLFeatureValue> MLDictionaryFeatureProvider::featureValue(std::string_view featureName) const {
    // The map's std::less<> comparator lets a string_view be looked up without first building a
    // std::string.
    const auto found = dictionary_.find(featureName);
    if (found == dictionary_.end()) return std::nullopt;
    return found->second;
}

} // namespace platform::coreml
