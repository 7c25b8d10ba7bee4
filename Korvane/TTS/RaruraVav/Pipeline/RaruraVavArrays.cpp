/*
 * Allocates zeroed tensor storage and fills it from plain lists or from other arrays, converting
 * between float widths on the way. The factories all obtain their storage from makeArray, and
 * those that take an existing array go through converted, which picks a plain copy, a bulk width
 * conversion or element-by-element access according to type and layout. readFloats makes the same
 * kind of choice in the other direction. The functions share no mutable state, and each result
 * owns memory separate from its source.
 */
#include "Korvane/TTS/RaruraVav/Pipeline/RaruraVavArrays.h"

#include "platform/coreml/Float16.h"

#include <algorithm>
#include <cstring>
#include <new>

namespace korvane {

namespace {

using platform::coreml::MLMultiArray;
using platform::coreml::MLMultiArrayDataType;

// Models may read a little past the last element with vector loads; the
// zeroed tail keeps those reads inside our own memory.
constexpr std::size_t trailingSlack = 16384;
// Allocation and both release paths must use this same value, since aligned operator new has to be
// paired with a delete of equal alignment.
constexpr std::size_t blockAlignment = 64;

// {2, 3, 4} gives 24. An empty shape gives 1, and a zero in any dimension gives 0.
std::int64_t arrayElementCount(const std::vector<std::int64_t>& shape) {
    std::int64_t count = 1;
    for (const std::int64_t dimension : shape) count *= dimension;
    return count;
}

bool isOwnedType(MLMultiArrayDataType dataType) {
    switch (dataType) {
    case MLMultiArrayDataType::float16:
    case MLMultiArrayDataType::float32:
    case MLMultiArrayDataType::int32:
    case MLMultiArrayDataType::float64:
        return true;
    }
    return false;
}

} // namespace

namespace raruravav_arrays {

// The destination must have room for count values. With a count of zero neither pointer is
// touched, so float16Array can pass the data pointer of an empty list.
void floatsToHalves(const float* source, std::uint16_t* destination, std::size_t count) {
    for (std::size_t index = 0; index < count; ++index)
        destination[index] = platform::coreml::floatToHalfBits(source[index]);
}

void halvesToFloats(const std::uint16_t* source, float* destination, std::size_t count) {
    for (std::size_t index = 0; index < count; ++index)
        destination[index] = platform::coreml::halfBitsToFloat(source[index]);
}

} // namespace raruravav_arrays

RaruraVavArrays::Array RaruraVavArrays::makeArray(const Shape& shape, MLMultiArrayDataType dataType) {
    // Other element types are left to MLMultiArray's own constructor, so the alignment and slack
    // set up below do not apply to them.
    if (!isOwnedType(dataType)) return std::make_shared<MLMultiArray>(shape, dataType);
    const std::int64_t count = arrayElementCount(shape);
    // The slack is in bytes and is added after the elements are sized: {1, 256} in float16 takes
    // 512 + 16384 = 16896 bytes. A shape without elements still gets a real block.
    const std::size_t byteCount =
        static_cast<std::size_t>(count) * platform::coreml::elementSize(dataType) + trailingSlack;
    void* block = ::operator new (byteCount, std::align_val_t{blockAlignment});
    std::memset(block, 0, byteCount);
    // Once the array is built, its deleter frees the block when the last reference goes. If
    // building it throws, the handler frees the block before passing the exception on.
    try {
        return std::make_shared<MLMultiArray>(
            block, shape, dataType, MLMultiArray::contiguousStrides(shape),
            [](void* bytes) { ::operator delete (bytes, std::align_val_t{blockAlignment}); });
    } catch (...) {
        ::operator delete (block, std::align_val_t{blockAlignment});
        throw;
    }
}

RaruraVavArrays::Array RaruraVavArrays::int32Array(const Shape& shape, const std::vector<std::int32_t>& values) {
    Array array = makeArray(shape, MLMultiArrayDataType::int32);
    // The data pointer of an empty vector may be null, which memcpy must not be given even for
    // zero bytes. The smaller of the two counts bounds the copy: three values for a shape of four
    // leave the last element at zero, and surplus values are ignored.
    if (!values.empty())
        std::memcpy(array->dataPointer(), values.data(),
                    std::min<std::size_t>(values.size(), static_cast<std::size_t>(array->count())) *
                        sizeof(std::int32_t));
    return array;
}

RaruraVavArrays::Array RaruraVavArrays::float16Array(const Shape& shape, const std::vector<float>& values) {
    Array array = makeArray(shape, MLMultiArrayDataType::float16);
    raruravav_arrays::floatsToHalves(values.data(), static_cast<std::uint16_t*>(array->dataPointer()),
                                     std::min<std::size_t>(values.size(), static_cast<std::size_t>(array->count())));
    return array;
}

RaruraVavArrays::Array RaruraVavArrays::float32Array(const Shape& shape, const std::vector<float>& values) {
    Array array = makeArray(shape, MLMultiArrayDataType::float32);
    if (!values.empty())
        std::memcpy(array->dataPointer(), values.data(),
                    std::min<std::size_t>(values.size(), static_cast<std::size_t>(array->count())) * sizeof(float));
    return array;
}

// Makes a new array even when the source already has this type, so later writes to one do not show
// in the other.
RaruraVavArrays::Array RaruraVavArrays::float16Array(const Shape& shape, const MLMultiArray& source) {
    return converted(shape, source, MLMultiArrayDataType::float16);
}

RaruraVavArrays::Array RaruraVavArrays::float32Array(const Shape& shape, const MLMultiArray& source) {
    return converted(shape, source, MLMultiArrayDataType::float32);
}

RaruraVavArrays::Array RaruraVavArrays::converted(const Shape& shape, const MLMultiArray& source,
                                                  MLMultiArrayDataType target) {
    // A source of another size than the shape is a caller error; only the
    // common elements are copied so it can never read or write out of bounds.
    const std::int64_t count = std::min(arrayElementCount(shape), source.count());
    Array array = makeArray(shape, target);
    // The bulk paths treat both sides as one dense run of elements, so any gap or reordering in
    // the strides forces the indexed copy.
    if (!isContiguous(source) || !isContiguous(*array)) {
        genericCopy(source, *array, count);
    } else if (source.dataType() == target) {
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
        // Takes the remaining type pairs, such as int32 or float64 to a float type.
        genericCopy(source, *array, count);
    }
    return array;
}

// Dense float32 and float16 are read in bulk; other types and strided layouts go through indexed
// reads and are narrowed to float.
std::vector<float> RaruraVavArrays::readFloats(const MLMultiArray& array) {
    const auto count = static_cast<std::size_t>(array.count());
    std::vector<float> values(count);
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

// Compares strides from the innermost dimension outwards with those of a gapless row-major layout.
// Shape {2, 3} needs {3, 1}, so padded rows with {4, 1} fail. The stride of a dimension of size 1
// is ignored, because its index is always 0 and the stride never moves the address.
bool RaruraVavArrays::isContiguous(const MLMultiArray& array) {
    const auto& shape = array.shape();
    const auto& strides = array.strides();
    if (shape.size() != strides.size()) return false;
    std::int64_t expected = 1;
    for (std::size_t dimension = shape.size(); dimension-- > 0;) {
        if (shape[dimension] > 1 && strides[dimension] != expected) return false;
        // Sizes of 0 and 1 both count as 1, which keeps the expected stride from collapsing to
        // zero.
        expected *= shape[dimension] > 1 ? shape[dimension] : 1;
    }
    return true;
}

// Each value passes through float on its way, even between wider types, so an integer such as
// 16777217 arrives as 16777216.
void RaruraVavArrays::genericCopy(const MLMultiArray& source, MLMultiArray& destination, std::int64_t count) {
    for (std::int64_t index = 0; index < count; ++index)
        destination.setValue(index, static_cast<double>(static_cast<float>(source.value(index))));
}

} // namespace korvane
