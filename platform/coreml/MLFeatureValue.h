#pragma once

#include "platform/coreml/MLMultiArray.h"

#include <memory>

namespace platform::coreml {

enum class MLFeatureType { multiArray, state };

// One named input or output of a model. Only multi-arrays travel through
// this runtime; the value shares its array, it never copies it.
class MLFeatureValue {
public:
    explicit MLFeatureValue(std::shared_ptr<MLMultiArray> multiArray);

    MLFeatureType type() const { return MLFeatureType::multiArray; }
    const std::shared_ptr<MLMultiArray>& multiArrayValue() const { return multiArray_; }

private:
    std::shared_ptr<MLMultiArray> multiArray_;
};

} // namespace platform::coreml
