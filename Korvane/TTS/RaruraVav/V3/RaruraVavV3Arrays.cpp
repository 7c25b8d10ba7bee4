/*
 * Builds model input arrays of a requested shape and element type, from plain lists or from other
 * arrays, and reads arrays back into float lists. List input goes straight to RaruraVavArrays.
 * Array input goes through one shared conversion, which copies gap-free memory in bulk and first
 * reads strided memory into a list. Nothing is kept between calls.
 */
#include "Korvane/TTS/RaruraVav/V3/RaruraVavV3Arrays.h"

#include <algorithm>
#include <cstring>

namespace korvane {

namespace {

using platform::coreml::MLMultiArray;
using platform::coreml::MLMultiArrayDataType;

// An empty shape counts as one element, and a zero dimension makes the count zero: {2, 3, 4} gives
// 24, {2, 0, 4} gives 0.
std::int64_t elementCount(const std::vector<std::int64_t>& shape) {
    std::int64_t count = 1;
    for (const std::int64_t dimension : shape) count *= dimension;
    return count;
}

} // namespace

RaruraVavV3Arrays::Array RaruraVavV3Arrays::int32Array(const Shape& shape, const std::vector<std::int32_t>& values) {
    return RaruraVavArrays::int32Array(shape, values);
}

RaruraVavV3Arrays::Array RaruraVavV3Arrays::float16Array(const Shape& shape, const std::vector<float>& values) {
    return RaruraVavArrays::float16Array(shape, values);
}

RaruraVavV3Arrays::Array RaruraVavV3Arrays::float32Array(const Shape& shape, const std::vector<float>& values) {
    return RaruraVavArrays::float32Array(shape, values);
}

RaruraVavV3Arrays::Array RaruraVavV3Arrays::float16Array(const Shape& shape, const MLMultiArray& source) {
    return converted(shape, source, MLMultiArrayDataType::float16);
}

RaruraVavV3Arrays::Array RaruraVavV3Arrays::float32Array(const Shape& shape, const MLMultiArray& source) {
    return converted(shape, source, MLMultiArrayDataType::float32);
}

RaruraVavV3Arrays::Array RaruraVavV3Arrays::converted(const Shape& shape, const MLMultiArray& source,
                                                      MLMultiArrayDataType target) {
    // The bulk copies below walk memory in a straight line and would pick up padding from a
    // strided source, so such a source is read by element index first.
    if (!isContiguous(source)) {
        const std::vector<float> values = readFloats(source);
        return target == MLMultiArrayDataType::float16 ? float16Array(shape, values) : float32Array(shape, values);
    }
    // A source of another size than the shape is a caller error; only the
    // common elements are copied so it can never read or write out of bounds.
    const std::int64_t count = std::min(elementCount(shape), source.count());
    Array array = RaruraVavArrays::makeArray(shape, target);
    // Equal types are copied as raw bytes, so bit patterns survive unchanged; four float32
    // elements move 16 bytes.
    if (source.dataType() == target) {
        // memcpy needs valid pointers even for zero bytes, and an empty array may not have one.
        if (count > 0)
            std::memcpy(array->dataPointer(), source.dataPointer(),
                        static_cast<std::size_t>(count) * platform::coreml::elementSize(target));
    } else if (source.dataType() == MLMultiArrayDataType::float32 && target == MLMultiArrayDataType::float16) {
        raruravav_arrays::floatsToHalves(static_cast<const float*>(source.dataPointer()),
                                         static_cast<std::uint16_t*>(array->dataPointer()),
                                         static_cast<std::size_t>(count));
    } else if (source.dataType() == MLMultiArrayDataType::float16 && target == MLMultiArrayDataType::float32) {
        raruravav_arrays::halvesToFloats(static_cast<const std::uint16_t*>(source.dataPointer()),
                                         static_cast<float*>(array->dataPointer()), static_cast<std::size_t>(count));
    } else {
        // Type pairs without a bulk routine, such as an integer source, are converted one element
        // at a time.
        genericCopy(source, *array, count);
    }
    return array;
}

std::vector<float> RaruraVavV3Arrays::readFloats(const MLMultiArray& array) {
    const auto count = static_cast<std::size_t>(array.count());
    std::vector<float> values(count);
    // Returns before the data pointer is touched, since an empty array may have none.
    if (count == 0) return values;
    if (isContiguous(array) && array.dataType() == MLMultiArrayDataType::float32) {
        std::memcpy(values.data(), array.dataPointer(), count * sizeof(float));
    } else if (isContiguous(array) && array.dataType() == MLMultiArrayDataType::float16) {
        raruravav_arrays::halvesToFloats(static_cast<const std::uint16_t*>(array.dataPointer()), values.data(), count);
    } else {
        for (std::size_t index = 0; index < count; ++index)
            values[index] = static_cast<float>(array.value(static_cast<std::int64_t>(index)));
    }
    return values;
}

// Checks that elements lie in row-major order without gaps, working from the last dimension
// outwards. Shape {2, 3, 4} needs strides {12, 4, 1}; strides {16, 4, 1} fail at the first
// dimension.
bool RaruraVavV3Arrays::isContiguous(const MLMultiArray& array) {
    const auto& shape = array.shape();
    const auto& strides = array.strides();
    // The platform array always carries one stride per dimension.
    std::int64_t expected = 1;
    // The test runs before the decrement, so the body sees size - 1 down to 0 and the unsigned
    // index never wraps there. An empty shape skips the loop and counts as contiguous.
    for (std::size_t dimension = shape.size(); dimension-- > 0;) {
        // A dimension of size 1 is never stepped along, so its stride may hold any value.
        if (shape[dimension] > 1 && strides[dimension] != expected) return false;
        expected *= shape[dimension];
    }
    return true;
}

// Each value is narrowed to float on the way, as readFloats does, so both routes give the same
// numbers. An integer 16777217 arrives as 16777216.
void RaruraVavV3Arrays::genericCopy(const MLMultiArray& source, MLMultiArray& destination, std::int64_t count) {
    for (std::int64_t index = 0; index < count; ++index)
        destination.setValue(index, static_cast<double>(static_cast<float>(source.value(index))));
}

} // namespace korvane
