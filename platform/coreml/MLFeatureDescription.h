#pragma once

#include "platform/coreml/MLFeatureValue.h"
#include "platform/coreml/MLMultiArrayDataType.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace platform::coreml {

// The sizes one dimension of a ranged input accepts.
struct MLSizeRange {
    std::int64_t lowerBound = 0;
    // Absent when the dimension has no upper bound.
    std::optional<std::int64_t> upperBound;

    bool operator==(const MLSizeRange&) const = default;
};

// The shapes a flexible input accepts besides its default shape: a range per
// dimension, or a list of whole shapes. Fixed inputs are unspecified.
struct MLMultiArrayShapeConstraint {
    enum class Type { unspecified, enumerated, range };

    Type type = Type::unspecified;
    // Every shape an enumerated input accepts, in the order the model lists
    // them (a shape may appear more than once when it pairs with different
    // shapes of other inputs).
    std::vector<std::vector<std::int64_t>> enumeratedShapes;
    // One range per dimension of a ranged input.
    std::vector<MLSizeRange> sizeRangeForDimension;

    bool operator==(const MLMultiArrayShapeConstraint&) const = default;
};

// What a multi-array feature or state must look like.
struct MLMultiArrayConstraint {
    // The default shape; a flexible dimension shows its default size.
    std::vector<std::int64_t> shape;
    MLMultiArrayDataType dataType = MLMultiArrayDataType::float32;
    MLMultiArrayShapeConstraint shapeConstraint;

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
