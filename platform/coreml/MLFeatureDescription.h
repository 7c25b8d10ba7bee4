#pragma once

#include "platform/coreml/MLFeatureValue.h"
#include "platform/coreml/MLMultiArrayDataType.h"

#include <cstdint>
#include <string>
#include <vector>

namespace platform::coreml {

// What a multi-array feature or state must look like.
struct MLMultiArrayConstraint {
    // The default shape; a flexible dimension shows its default size.
    std::vector<std::int64_t> shape;
    MLMultiArrayDataType dataType = MLMultiArrayDataType::float32;

    bool operator==(const MLMultiArrayConstraint&) const = default;
};

struct MLFeatureDescription {
    std::string name;
    MLFeatureType type = MLFeatureType::multiArray;
    bool isOptional = false;
    MLMultiArrayConstraint multiArrayConstraint;

    bool operator==(const MLFeatureDescription&) const = default;
};

} // namespace platform::coreml
