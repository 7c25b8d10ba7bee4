/*
 * Refuses a null array when a feature value is constructed, so that predictions can dereference
 * the array without checking.
 */
#include "platform/coreml/MLFeatureValue.h"

#include "platform/coreml/MLModelError.h"

namespace platform::coreml {

MLFeatureValue::MLFeatureValue(std::shared_ptr<MLMultiArray> multiArray) : multiArray_(std::move(multiArray)) {
    if (!multiArray_) throw MLModelError(MLModelError::Code::featureType, "A feature value needs a multi-array.");
}

} // namespace platform::coreml
