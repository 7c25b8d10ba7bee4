/*
 * Touches, fills and copies multi-arrays. Filling and copying first test whether the elements take
 * up the whole storage, since only then may raw bytes be written in one block; otherwise they go
 * through the array one logical element at a time.
 */
#include "Korvane/ML/MLMultiArrayExtensions.h"

#include "Korvane/ML/ANEMemoryUtils.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <stdexcept>
#include <string>

namespace korvane {

using platform::coreml::MLMultiArray;
using platform::coreml::MLMultiArrayDataType;

namespace {

// Padding shows up as extra bytes: a 2x3 float32 array needs 6 * 4 = 24 bytes, so storage of 32
// bytes is not dense and a block write would also hit the gaps.
bool isDense(const MLMultiArray& array) {
    return static_cast<std::size_t>(array.count()) * ANEMemoryUtils::getElementSize(array.dataType()) ==
           array.storageBytes().size();
}

// The value's integer value: truncated toward zero, saturated to the range.
std::int32_t integerValue(double value) {
    // NaN fails both comparisons below and would reach the cast, which is undefined for it.
    if (std::isnan(value)) return 0;
    if (value >= 2147483647.0) return std::numeric_limits<std::int32_t>::max();
    if (value <= -2147483648.0) return std::numeric_limits<std::int32_t>::min();
    return static_cast<std::int32_t>(value);
}

template <typename T>
void fill(const std::span<std::byte>& bytes, T value) {
    auto* data = reinterpret_cast<T*>(bytes.data());
    std::fill(data, data + bytes.size() / sizeof(T), value);
}

} // namespace

void prefetchToNeuralEngine(const MLMultiArray& array) {
    if (array.count() == 0) return;
    // Volatile keeps the compiler from dropping the two reads.
    volatile double sink = array.value(0);
    sink = array.value(array.count() - 1);
    (void)sink;
}

void resetData(MLMultiArray& array, double value) {
    if (array.count() > 0 && isDense(array)) {
        const auto bytes = array.storageBytes();
        // Zero is all zero bytes in each of the four types, so this also serves float16, which has
        // no fill of its own below.
        if (value == 0) {
            std::memset(bytes.data(), 0, bytes.size());
            return;
        }
        switch (array.dataType()) {
        case MLMultiArrayDataType::int32:
            fill(bytes, integerValue(value));
            return;
        case MLMultiArrayDataType::float64:
            fill(bytes, value);
            return;
        case MLMultiArrayDataType::float32:
            fill(bytes, static_cast<float>(value));
            return;
        case MLMultiArrayDataType::float16:
            break;
        }
    }
    for (std::int64_t i = 0; i < array.count(); ++i) array.setValue(i, value);
}

void copyData(MLMultiArray& destination, const MLMultiArray& source) {
    if (source.dataType() == destination.dataType() && source.shape() == destination.shape() &&
        source.strides() == destination.strides() && isDense(destination)) {
        const auto to = destination.storageBytes();
        if (!to.empty()) std::memmove(to.data(), source.storageBytes().data(), to.size());
        return;
    }
    if (source.count() < destination.count())
        throw std::out_of_range("Cannot copy " + std::to_string(source.count()) + " elements into an array of " +
                                std::to_string(destination.count()) + ".");
    // The source values are read before the first one is written, so arrays that share storage do
    // not overwrite values still to be read. With 6 source and 4 destination elements, the last 2
    // are read and dropped.
    std::vector<double> values(static_cast<std::size_t>(source.count()));
    for (std::int64_t i = 0; i < source.count(); ++i) values[static_cast<std::size_t>(i)] = source.value(i);
    for (std::int64_t i = 0; i < destination.count(); ++i) destination.setValue(i, values[static_cast<std::size_t>(i)]);
}

} // namespace korvane
