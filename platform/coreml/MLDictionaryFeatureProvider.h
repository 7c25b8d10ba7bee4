#pragma once

#include "platform/coreml/MLFeatureProvider.h"

#include <map>
#include <memory>
#include <string>

namespace platform::coreml {

// A feature provider over a fixed name-to-value dictionary.
class MLDictionaryFeatureProvider : public MLFeatureProvider {
public:
    using Dictionary = std::map<std::string, MLFeatureValue, std::less<>>;

    explicit MLDictionaryFeatureProvider(Dictionary dictionary);
    // Convenience for the common case of arrays only.
    explicit MLDictionaryFeatureProvider(const std::map<std::string, std::shared_ptr<MLMultiArray>>& arrays);

    std::set<std::string> featureNames() const override;
    std::optional<MLFeatureValue> featureValue(std::string_view featureName) const override;

    const Dictionary& dictionary() const { return dictionary_; }

private:
    Dictionary dictionary_;
};

} // namespace platform::coreml
