/*
 * Implements a strided multi-dimensional array, over zeroed memory it allocates or memory it is
 * handed, with element access by row-major index. Construction settles the element count and the
 * lowest and highest element offsets, and the access methods rely on these having passed the
 * overflow checks. Offsets count elements, not bytes, and are scaled by the element size when an
 * address is formed. Values of differing types convert by way of double in loadElement and
 * storeElement. readDense and writeDense move whole arrays to and from packed row-major buffers,
 * and copyElements chains the two.
 */
#include "platform/coreml/MLMultiArray.h"

#include "platform/coreml/Float16.h"
#include "platform/coreml/MLModelError.h"

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <stdexcept>
#include <string>

namespace platform::coreml {
namespace {

constexpr std::size_t allocationAlignment = 64;

std::string describe(const std::vector<std::int64_t>& values) {
    std::string text = "[";
    for (std::size_t i = 0; i < values.size(); ++i) {
        if (i > 0) text += ", ";
        text += std::to_string(values[i]);
    }
    return text + "]";
}

// Does not return, so the checks that call it need no path for the failed case.
[[noreturn]] void invalid(const std::string& reason) {
    throw MLModelError(MLModelError::Code::invalidArray, reason);
}

// Returns true when the product fits. On overflow the result still receives the wrapped value, so
// a caller must not use it after false.
bool multiplyChecked(std::int64_t a, std::int64_t b, std::int64_t& result) {
    return !__builtin_mul_overflow(a, b, &result);
}

// Double holds every value of the four types exactly, so loading loses nothing. The bytes are
// copied out with memcpy because the address need not be aligned for the type.
double loadElement(const std::byte* address, MLMultiArrayDataType type) {
    switch (type) {
    case MLMultiArrayDataType::float16: {
        std::uint16_t bits;
        std::memcpy(&bits, address, 2);
        return halfBitsToFloat(bits);
    }
    case MLMultiArrayDataType::float32: {
        float value;
        std::memcpy(&value, address, 4);
        return value;
    }
    case MLMultiArrayDataType::float64: {
        double value;
        std::memcpy(&value, address, 8);
        return value;
    }
    case MLMultiArrayDataType::int32: {
        std::int32_t value;
        std::memcpy(&value, address, 4);
        return value;
    }
    }
    return 0;
}

// Integer stores truncate toward zero and saturate, so no input value can
// make the conversion undefined.
std::int32_t toInt32(double value) {
    // NaN fails both comparisons below and would reach the cast, so it is caught first. Otherwise
    // 2.9 gives 2, -2.9 gives -2 and 3e9 gives 2147483647.
    if (std::isnan(value)) return 0;
    if (value >= 2147483647.0) return std::numeric_limits<std::int32_t>::max();
    if (value <= -2147483648.0) return std::numeric_limits<std::int32_t>::min();
    return static_cast<std::int32_t>(value);
}

void storeElement(std::byte* address, MLMultiArrayDataType type, double value) {
    switch (type) {
    case MLMultiArrayDataType::float16: {
        const std::uint16_t bits = floatToHalfBits(static_cast<float>(value));
        std::memcpy(address, &bits, 2);
        return;
    }
    case MLMultiArrayDataType::float32: {
        const float narrow = static_cast<float>(value);
        std::memcpy(address, &narrow, 4);
        return;
    }
    case MLMultiArrayDataType::float64:
        std::memcpy(address, &value, 8);
        return;
    case MLMultiArrayDataType::int32: {
        const std::int32_t integer = toInt32(value);
        std::memcpy(address, &integer, 4);
        return;
    }
    }
}

// Calls visit(elementOffset) for every element in row-major order.
template <typename Visit>
void forEachOffset(const std::vector<std::int64_t>& shape, const std::vector<std::int64_t>& strides, std::int64_t count,
                   Visit&& visit) {
    // The outer loop visits a row before it tests for the end, so an empty array has to leave
    // here.
    if (count == 0) return;
    const std::size_t rank = shape.size();
    // A shape without dimensions has a single element at offset 0, and there is no last dimension
    // to index below.
    if (rank == 0) {
        visit(std::int64_t{0});
        return;
    }
    std::vector<std::int64_t> index(rank, 0);
    const std::int64_t inner = shape[rank - 1];
    const std::int64_t innerStride = strides[rank - 1];
    std::int64_t base = 0;
    // Works like an odometer: the innermost dimension runs in full, then the next outer index
    // advances and carries when it reaches its limit. The base follows by additions, without
    // recomputing the whole offset. Shape [2, 3] with strides [4, 1] visits 0, 1, 2, then 4, 5, 6.
    for (;;) {
        for (std::int64_t i = 0; i < inner; ++i) visit(base + i * innerStride);
        std::size_t dim = rank - 1;
        for (;;) {
            if (dim == 0) return;
            --dim;
            ++index[dim];
            base += strides[dim];
            if (index[dim] < shape[dim]) break;
            // The index equals the dimension's size here, so this takes back all its steps and
            // returns the base to the dimension's start before the carry moves outward.
            base -= strides[dim] * index[dim];
            index[dim] = 0;
        }
    }
}

} // namespace

// Works from the last dimension outward, each stride being the product of the sizes after it: [2,
// 3, 4] gives [12, 4, 1]. Sizes below 1 count as 1 here, so a zero does not wipe out the outer
// strides; rejecting negative sizes is left to the constructor.
std::vector<std::int64_t> MLMultiArray::contiguousStrides(const std::vector<std::int64_t>& shape) {
    std::vector<std::int64_t> strides(shape.size(), 1);
    std::int64_t running = 1;
    for (std::size_t i = shape.size(); i-- > 0;) {
        strides[i] = running;
        std::int64_t next;
        if (!multiplyChecked(running, std::max<std::int64_t>(shape[i], 1), next)) invalid("Shape is too large.");
        running = next;
    }
    return strides;
}

MLMultiArray::MLMultiArray(std::vector<std::int64_t> shape, MLMultiArrayDataType dataType)
    : shape_(std::move(shape)), dataType_(dataType) {
    strides_ = contiguousStrides(shape_);
    for (const std::int64_t dim : shape_) {
        if (dim < 0) invalid("Invalid multi-array shape " + describe(shape_) + ".");
        if (!multiplyChecked(count_, dim, count_)) invalid("Shape " + describe(shape_) + " is too large.");
    }
    std::int64_t bytes;
    if (!multiplyChecked(count_, static_cast<std::int64_t>(elementSize(dataType_)), bytes))
        invalid("Shape " + describe(shape_) + " is too large.");
    // aligned_alloc is given a multiple of the alignment, so the size is rounded up: 60 bytes
    // become 64 and 68 become 128. An empty array still gets 64 bytes, and so a non-null pointer.
    const std::size_t size =
        std::max<std::size_t>(allocationAlignment, (static_cast<std::size_t>(bytes) + allocationAlignment - 1) /
                                                       allocationAlignment * allocationAlignment);
    data_ = std::aligned_alloc(allocationAlignment, size);
    if (data_ == nullptr) throw std::bad_alloc();
    std::memset(data_, 0, size);
    deallocator_ = [](void* bytes) { std::free(bytes); };
    highestOffset_ = count_ > 0 ? count_ - 1 : 0;
}

// Wraps existing memory. The pointer addresses the element whose indices are all zero, which need
// not be the lowest address, since strides may be negative.
MLMultiArray::MLMultiArray(void* dataPointer, std::vector<std::int64_t> shape, MLMultiArrayDataType dataType,
                           std::vector<std::int64_t> strides, Deallocator deallocator)
    : shape_(std::move(shape)), strides_(std::move(strides)), dataType_(dataType), data_(dataPointer),
      deallocator_(std::move(deallocator)) {
    try {
        if (!dataTypeFromRawValue(static_cast<std::int64_t>(dataType_))) invalid("Unknown multi-array data type.");
        if (shape_.size() != strides_.size())
            invalid("Shape " + describe(shape_) + " and strides " + describe(strides_) + " differ in length.");
        for (std::size_t i = 0; i < shape_.size(); ++i) {
            if (shape_[i] < 0) invalid("Invalid multi-array shape " + describe(shape_) + ".");
            if (!multiplyChecked(count_, shape_[i], count_)) invalid("Shape " + describe(shape_) + " is too large.");
        }
        // An empty array has no reachable element, and a zero size would give a false reach of -1
        // times the stride, so the offsets and the pointer go unchecked.
        if (count_ > 0) {
            if (data_ == nullptr) invalid("A multi-array with elements needs memory.");
            for (std::size_t i = 0; i < shape_.size(); ++i) {
                std::int64_t reach;
                // The reach is the offset of the last index in this dimension. Negative reaches
                // add to the lowest offset and the others to the highest: shape [3] with stride -2
                // reaches -4, which lowers the lowest offset.
                if (!multiplyChecked(shape_[i] - 1, strides_[i], reach) ||
                    __builtin_add_overflow(reach < 0 ? lowestOffset_ : highestOffset_, reach,
                                           reach < 0 ? &lowestOffset_ : &highestOffset_))
                    invalid("Strides " + describe(strides_) + " are too large.");
            }
            std::int64_t span;
            // Proves that the full extent in bytes fits 64 bits, which storageBytes relies on when
            // it repeats this arithmetic unchecked. The INT64_MAX test keeps the added 1 from
            // overflowing.
            if (__builtin_sub_overflow(highestOffset_, lowestOffset_, &span) || span == INT64_MAX ||
                !multiplyChecked(span + 1, static_cast<std::int64_t>(elementSize(dataType_)), span))
                invalid("Strides " + describe(strides_) + " are too large.");
        }
    } catch (...) {
        // The memory was handed over with the deallocator; a failed
        // construction must not leak it.
        if (deallocator_ && data_ != nullptr) deallocator_(data_);
        // The destructor does not run for an object whose constructor throws, so the release above
        // is the only one.
        throw;
    }
}

MLMultiArray::~MLMultiArray() {
    // Without a deallocator the memory stays the caller's to free and must outlive the array.
    if (deallocator_) deallocator_(data_);
}

std::int64_t MLMultiArray::elementOffset(std::int64_t linearIndex) const {
    if (linearIndex < 0 || linearIndex >= count_)
        throw std::out_of_range("Index " + std::to_string(linearIndex) + " is outside a multi-array of " +
                                std::to_string(count_) + " elements.");
    std::int64_t offset = 0;
    // Peels indices off from the last dimension. With shape [2, 3] and strides [4, 1], index 5
    // gives 2 * 1, then 1 * 4, hence offset 6. The range check above also rules out zero sizes, so
    // the divisions are defined.
    for (std::size_t dim = shape_.size(); dim-- > 0;) {
        offset += (linearIndex % shape_[dim]) * strides_[dim];
        linearIndex /= shape_[dim];
    }
    return offset;
}

double MLMultiArray::value(std::int64_t linearIndex) const {
    const auto* base = static_cast<const std::byte*>(data_);
    return loadElement(base + elementOffset(linearIndex) * static_cast<std::int64_t>(elementSize(dataType_)),
                       dataType_);
}

void MLMultiArray::setValue(std::int64_t linearIndex, double value) {
    auto* base = static_cast<std::byte*>(data_);
    storeElement(base + elementOffset(linearIndex) * static_cast<std::int64_t>(elementSize(dataType_)), dataType_,
                 value);
}

// Covers everything from the lowest to the highest element, including gaps that strides leave
// between them. It may begin before the data pointer: three float32 elements at stride -2 give 20
// bytes starting 16 before it.
std::span<std::byte> MLMultiArray::storageBytes() const {
    if (count_ == 0) return {};
    const auto size = static_cast<std::int64_t>(elementSize(dataType_));
    auto* base = static_cast<std::byte*>(data_);
    return {base + lowestOffset_ * size, static_cast<std::size_t>((highestOffset_ - lowestOffset_ + 1) * size)};
}

bool MLMultiArray::isContiguous() const {
    std::int64_t running = 1;
    for (std::size_t i = shape_.size(); i-- > 0;) {
        // The stride of a size-1 dimension is never stepped along, so any value is accepted: shape
        // [1, 5] with strides [99, 1] is contiguous.
        if (shape_[i] != 1 && strides_[i] != running) return false;
        running *= shape_[i];
    }
    return true;
}

// The destination must have room for the element count times the size of the requested type.
// Matching types in a contiguous layout are copied as one block; anything else goes element by
// element with conversion.
void readDense(const MLMultiArray& source, void* destination, MLMultiArrayDataType type) {
    const auto* base = static_cast<const std::byte*>(source.dataPointer());
    auto* out = static_cast<std::byte*>(destination);
    const auto sourceSize = static_cast<std::int64_t>(elementSize(source.dataType()));
    const std::size_t outSize = elementSize(type);
    if (type == source.dataType() && source.isContiguous()) {
        if (source.count() > 0) std::memcpy(out, base, static_cast<std::size_t>(source.count()) * outSize);
        return;
    }
    forEachOffset(source.shape(), source.strides(), source.count(), [&](std::int64_t offset) {
        storeElement(out, type, loadElement(base + offset * sourceSize, source.dataType()));
        out += outSize;
    });
}

void writeDense(const void* source, MLMultiArrayDataType type, MLMultiArray& destination) {
    auto* base = static_cast<std::byte*>(destination.dataPointer());
    const auto* in = static_cast<const std::byte*>(source);
    const auto destinationSize = static_cast<std::int64_t>(elementSize(destination.dataType()));
    const std::size_t inSize = elementSize(type);
    if (type == destination.dataType() && destination.isContiguous()) {
        // memmove lets the source overlap the destination on this path. The loop below gives no
        // such guarantee, as it may overwrite source elements it has yet to read.
        if (destination.count() > 0) std::memmove(base, in, static_cast<std::size_t>(destination.count()) * inSize);
        return;
    }
    forEachOffset(destination.shape(), destination.strides(), destination.count(), [&](std::int64_t offset) {
        storeElement(base + offset * destinationSize, destination.dataType(), loadElement(in, type));
        in += inSize;
    });
}

// Only the element counts must agree, not the shapes: [2, 3] copies into [6] in row-major order.
void copyElements(const MLMultiArray& source, MLMultiArray& destination) {
    if (source.count() != destination.count())
        throw MLModelError(MLModelError::Code::invalidArray, "Cannot copy " + std::to_string(source.count()) +
                                                                 " elements into an array of " +
                                                                 std::to_string(destination.count()) + ".");
    if (&source == &destination || source.count() == 0) return;
    // Going through a dense buffer keeps the copy correct when the two
    // arrays share memory in any arrangement.
    std::vector<std::byte> buffer(static_cast<std::size_t>(source.count()) * elementSize(source.dataType()));
    // The buffer keeps the source's type, so any conversion happens once, in writeDense.
    readDense(source, buffer.data(), source.dataType());
    writeDense(buffer.data(), source.dataType(), destination);
}

} // namespace platform::coreml
