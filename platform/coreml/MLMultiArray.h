#pragma once

#include "platform/coreml/MLMultiArrayDataType.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <vector>

namespace platform::coreml {

// An n-dimensional array of numbers in memory described by a shape and
// element strides. It is an object with identity: models, caches and
// feature values hand around the same array through shared pointers, and a
// write through one holder is seen by all.
//
// Strides are counted in elements and may be padded, non-dense or negative
// (a negative stride walks backwards from the data pointer, which always
// addresses the element at index 0 of every dimension).
class MLMultiArray {
public:
    using Deallocator = std::function<void(void* bytes)>;

    // A dense row-major array, zero-filled.
    MLMultiArray(std::vector<std::int64_t> shape, MLMultiArrayDataType dataType);
    // An array over the caller's memory. The deallocator, if any, runs once
    // when the array goes away; without one the caller keeps the memory
    // alive for as long as the array lives.
    MLMultiArray(void* dataPointer, std::vector<std::int64_t> shape, MLMultiArrayDataType dataType,
                 std::vector<std::int64_t> strides, Deallocator deallocator = {});
    ~MLMultiArray();

    MLMultiArray(const MLMultiArray&) = delete;
    MLMultiArray& operator=(const MLMultiArray&) = delete;

    const std::vector<std::int64_t>& shape() const { return shape_; }
    const std::vector<std::int64_t>& strides() const { return strides_; }
    MLMultiArrayDataType dataType() const { return dataType_; }
    // Number of elements: the product of the shape (1 for an empty shape).
    std::int64_t count() const { return count_; }
    void* dataPointer() const { return data_; }

    // Element access by linear index in row-major order of the shape, mapped
    // through the strides. Throws std::out_of_range outside 0 ..< count.
    double value(std::int64_t linearIndex) const;
    void setValue(std::int64_t linearIndex, double value);

    // Element offset from the data pointer of the element at a linear index.
    std::int64_t elementOffset(std::int64_t linearIndex) const;
    // The bytes from the lowest to the highest element address; empty when
    // the array has no elements. Dense storage has exactly count × element
    // size bytes here.
    std::span<std::byte> storageBytes() const;
    // True when the strides are the dense row-major ones of the shape.
    bool isContiguous() const;

    // The dense row-major strides of a shape.
    static std::vector<std::int64_t> contiguousStrides(const std::vector<std::int64_t>& shape);

private:
    std::vector<std::int64_t> shape_;
    std::vector<std::int64_t> strides_;
    MLMultiArrayDataType dataType_;
    std::int64_t count_ = 1;
    void* data_ = nullptr;
    // Element offsets (relative to data_) of the lowest and highest element.
    std::int64_t lowestOffset_ = 0;
    std::int64_t highestOffset_ = 0;
    Deallocator deallocator_;
};

// Copies every element of `source` into `destination` in logical order,
// converting between data types. Shapes must have the same element count;
// each side honours its own strides. Overlapping memory is allowed only when
// both arrays are the same object.
void copyElements(const MLMultiArray& source, MLMultiArray& destination);

// Reads all elements in logical order into a dense buffer of `type`, and the
// reverse. The buffer holds count() elements.
void readDense(const MLMultiArray& source, void* destination, MLMultiArrayDataType type);
void writeDense(const void* source, MLMultiArrayDataType type, MLMultiArray& destination);

} // namespace platform::coreml
