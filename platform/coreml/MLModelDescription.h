#pragma once

#include "platform/coreml/MLFeatureDescription.h"

#include <map>
#include <optional>
#include <string>
#include <vector>

namespace platform::coreml {

struct MLModelDescription {
    std::map<std::string, MLFeatureDescription, std::less<>> inputDescriptionsByName;
    std::map<std::string, MLFeatureDescription, std::less<>> outputDescriptionsByName;
    std::map<std::string, MLFeatureDescription, std::less<>> stateDescriptionsByName;
    // Output names in the order the program returns them.
    std::vector<std::string> outputNames;
    // The creator-defined metadata ("userDefinedMetadata" of the bundle):
    // absent when the bundle has none or it is not a map of texts.
    std::optional<std::map<std::string, std::string>> creatorDefinedMetadata;
};

} // namespace platform::coreml
