#pragma once

#include "platform/coreml/MLMultiArray.h"

#include <map>
#include <memory>
#include <string>

namespace platform::coreml {

struct MLPredictionOptions {
    // Arrays that receive the named outputs in place, honouring their own
    // strides and data type. The prediction's result hands back these same
    // arrays. A backing may be one of the inputs.
    std::map<std::string, std::shared_ptr<MLMultiArray>, std::less<>> outputBackings;
};

} // namespace platform::coreml
