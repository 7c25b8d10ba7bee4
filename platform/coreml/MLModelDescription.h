#pragma once

#include "platform/coreml/MLFeatureDescription.h"

#include <map>
#include <string>
#include <vector>

namespace platform::coreml {

struct MLModelDescription {
    std::map<std::string, MLFeatureDescription, std::less<>> inputDescriptionsByName;
    std::map<std::string, MLFeatureDescription, std::less<>> outputDescriptionsByName;
    std::map<std::string, MLFeatureDescription, std::less<>> stateDescriptionsByName;
    // Output names in the order the program returns them.
    std::vector<std::string> outputNames;
};

} // namespace platform::coreml
