#include "Korvane/TTS/Supertonic3/Supertonic3MultiArray.h"

#include "Korvane/TTS/Supertonic3/Supertonic3Error.h"
#include "platform/coreml/MLMultiArray.h"

#include <cstring>
#include <optional>
#include <string>

namespace korvane {

using platform::coreml::MLMultiArray;
using platform::coreml::MLMultiArrayDataType;

namespace {

// The product of the shape, or nothing when it overflows or a size is
// negative: no list can fill such a shape.
std::optional<std::int64_t> elementCount(const std::vector<std::int64_t>& shape) {
    std::int64_t count = 1;
    for (std::int64_t size : shape)
        if (size < 0 || __builtin_mul_overflow(count, size, &count)) return std::nullopt;
    return count;
}

template <class Value>
std::shared_ptr<MLMultiArray> madeArray(const std::vector<Value>& values, const std::vector<std::int64_t>& shape,
                                        MLMultiArrayDataType type, const char* stage) {
    const auto expected = elementCount(shape);
    if (!expected || *expected != static_cast<std::int64_t>(values.size()))
        throw Supertonic3Error::invalidTensorShape(
            stage,
            (expected ? std::to_string(*expected) : std::string("more than any count")) + " (shape " +
                Supertonic3Error::listText(shape) + ")",
            std::to_string(values.size()));
    auto array = std::make_shared<MLMultiArray>(shape, type);
    if (!values.empty()) std::memcpy(array->dataPointer(), values.data(), values.size() * sizeof(Value));
    return array;
}

} // namespace

std::shared_ptr<MLMultiArray> Supertonic3MultiArray::makeFloat32(const std::vector<float>& values,
                                                                 const std::vector<std::int64_t>& shape) {
    return madeArray(values, shape, MLMultiArrayDataType::float32, "makeFloat32");
}

std::shared_ptr<MLMultiArray> Supertonic3MultiArray::makeInt32(const std::vector<std::int32_t>& values,
                                                               const std::vector<std::int64_t>& shape) {
    return madeArray(values, shape, MLMultiArrayDataType::int32, "makeInt32");
}

std::vector<float> Supertonic3MultiArray::extractFloats(const MLMultiArray& array) {
    // Read through the strides: a model may hand out a padded or otherwise
    // non-dense output, whose storage is not its logical order.
    std::vector<float> values(static_cast<std::size_t>(array.count()));
    if (!values.empty()) platform::coreml::readDense(array, values.data(), MLMultiArrayDataType::float32);
    return values;
}

} // namespace korvane
