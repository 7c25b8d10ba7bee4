/*
 * Copies flat vectors into new CoreML multi-arrays and reads multi-arrays back as flat floats.
 * Both make functions share one template that checks the element count against the shape before it
 * allocates. Reading takes a plain memory copy where the layout allows it and a converting read
 * otherwise.
 */
#include "Korvane/TTS/StyleTTS2/StyleTTS2MultiArray.h"

#include "Korvane/Shared/ShapeText.h"
#include "Korvane/TTS/StyleTTS2/StyleTTS2Error.h"
#include "platform/coreml/MLMultiArray.h"

#include <cstring>

namespace korvane {

using platform::coreml::MLMultiArray;
using platform::coreml::MLMultiArrayDataType;

namespace {

// Value must have the size and format of dataType, because the bytes are copied unconverted. The
// two callers pair float with float32 and int32_t with int32.
template <class Value>
std::shared_ptr<MLMultiArray> filledArray(const std::vector<Value>& values, const std::vector<std::int64_t>& shape,
                                          MLMultiArrayDataType dataType) {
    // Starting at 1 makes an empty shape ask for one value. A shape of {2, 3} asks for 6, and a
    // zero dimension accepts only an empty vector.
    std::int64_t count = 1;
    for (std::int64_t size : shape) count *= size;
    if (count != static_cast<std::int64_t>(values.size()))
        throw StyleTTS2Error::invalidTensorShape("multiarray",
                                                 shapeText(shape) + " (" + std::to_string(count) + " values)",
                                                 std::to_string(values.size()) + " values");
    auto array = std::make_shared<MLMultiArray>(shape, dataType);
    // An empty vector may have a null data pointer, which memcpy must not be given.
    if (!values.empty()) std::memcpy(array->dataPointer(), values.data(), values.size() * sizeof(Value));
    return array;
}

} // namespace

std::shared_ptr<MLMultiArray> StyleTTS2MultiArray::makeFloat32(const std::vector<float>& values,
                                                               const std::vector<std::int64_t>& shape) {
    return filledArray(values, shape, MLMultiArrayDataType::float32);
}

std::shared_ptr<MLMultiArray> StyleTTS2MultiArray::makeInt32(const std::vector<std::int32_t>& values,
                                                             const std::vector<std::int64_t>& shape) {
    return filledArray(values, shape, MLMultiArrayDataType::int32);
}

std::vector<float> StyleTTS2MultiArray::extractFloats(const MLMultiArray& array) {
    std::vector<float> values(static_cast<std::size_t>(array.count()));
    if (values.empty()) return values;
    // The direct copy holds only for float32 without gaps between elements. Other types or strides
    // go through readDense.
    if (array.dataType() == MLMultiArrayDataType::float32 && array.isContiguous())
        std::memcpy(values.data(), array.dataPointer(), values.size() * sizeof(float));
    else
        platform::coreml::readDense(array, values.data(), MLMultiArrayDataType::float32);
    return values;
}

std::vector<std::int64_t> StyleTTS2MultiArray::shape(const MLMultiArray& array) {
    return array.shape();
}

} // namespace korvane
