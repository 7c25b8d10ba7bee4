/*
 * Hands out zero-filled aligned arrays, either fresh or kept in a map under a name, and copies
 * float samples into arrays. Plain and pooled requests both allocate through makeZeroed, so their
 * allocation failures surface alike. One mutex guards the map but not the contents: a pooled array
 * is shared by its callers, who must coordinate their own reads and writes. Copies and views use
 * neither map nor mutex.
 */
#include "Korvane/ML/ANEMemoryOptimizer.h"

#include <algorithm>
#include <cstring>

namespace korvane {

using ANEMemoryUtils::ANEMemoryError;
using platform::coreml::MLMultiArray;
using platform::coreml::MLMultiArrayDataType;

std::shared_ptr<MLMultiArray> ANEMemoryOptimizer::makeZeroed(const std::vector<std::int64_t>& shape,
                                                             MLMultiArrayDataType dataType) {
    try {
        return ANEMemoryUtils::createAlignedArray(shape, dataType, true);
    } catch (const ANEMemoryError&) {
        // Passed on unchanged so that a specific case such as invalidShape is not flattened by the
        // catch-all below.
        throw;
    } catch (...) {
        throw ANEMemoryError(ANEMemoryError::Case::allocationFailed);
    }
}

std::shared_ptr<MLMultiArray> ANEMemoryOptimizer::createAlignedArray(const std::vector<std::int64_t>& shape,
                                                                     MLMultiArrayDataType dataType) {
    return makeZeroed(shape, dataType);
}

std::shared_ptr<MLMultiArray> ANEMemoryOptimizer::getPooledBuffer(const std::string& key,
                                                                  const std::vector<std::int64_t>& shape,
                                                                  MLMultiArrayDataType dataType) {
    std::lock_guard lock(bufferLock_);
    if (const auto found = bufferPool_.find(key);
        found != bufferPool_.end() && found->second->shape() == shape && found->second->dataType() == dataType)
        return found->second;
    // Allocation comes before the map is changed, so a throw leaves the old entry in place.
    // Callers still holding a replaced array keep it alive.
    auto array = makeZeroed(shape, dataType);
    bufferPool_[key] = array;
    return array;
}

void ANEMemoryOptimizer::initializePooledBuffer(const std::string& key, const std::vector<std::int64_t>& shape,
                                                MLMultiArrayDataType dataType) {
    std::lock_guard lock(bufferLock_);
    // The right side is evaluated first, so a failed allocation adds no null entry for
    // getPooledBuffer to dereference.
    bufferPool_[key] = makeZeroed(shape, dataType);
}

void ANEMemoryOptimizer::clearBufferPool() {
    std::lock_guard lock(bufferLock_);
    bufferPool_.clear();
}

void ANEMemoryOptimizer::optimizedCopy(std::span<const float> source, MLMultiArray& destination, std::int64_t offset,
                                       bool pad) {
    if (destination.dataType() != MLMultiArrayDataType::float32) return;
    const std::int64_t count = destination.count();
    if (offset < 0 || offset > count) throw ANEMemoryError(ANEMemoryError::Case::invalidArrayBounds);
    // Samples that do not fit are dropped: with count 10, offset 8 and 5 samples, n is 2.
    const std::int64_t n = std::min(count - offset, static_cast<std::int64_t>(source.size()));
    bool nonNegative = true;
    for (const auto stride : destination.strides()) nonNegative = nonNegative && stride >= 0;
    const bool denseRunFits = nonNegative && static_cast<std::int64_t>(destination.storageBytes().size()) >= count * 4;
    if (!denseRunFits) {
        // Broadcast or backward strides have no dense run of count elements
        // behind the data pointer; such arrays are written element by element.
        for (std::int64_t i = 0; i < n; ++i) destination.setValue(offset + i, source[static_cast<std::size_t>(i)]);
        if (pad)
            for (std::int64_t i = offset + n; i < count; ++i) destination.setValue(i, 0);
        return;
    }
    auto* data = static_cast<float*>(destination.dataPointer());
    // The n > 0 test keeps an empty span's possibly null pointer out of memmove, which also allows
    // source and destination to overlap.
    if (n > 0) std::memmove(data + offset, source.data(), static_cast<std::size_t>(n) * sizeof(float));
    if (pad) std::fill(data + offset + n, data + count, 0.0f);
}

std::shared_ptr<MLMultiArray> ANEMemoryOptimizer::createZeroCopyView(const std::shared_ptr<MLMultiArray>& source,
                                                                     const std::vector<std::int64_t>& shape,
                                                                     std::int64_t offset) {
    // Padded strides raise the space needed: a {2, 10} view gets strides {16, 1} and must find 32
    // elements from offset on, not 20.
    return ANEMemoryUtils::createZeroCopyView(source, offset, shape, ANEMemoryUtils::calculateOptimalStrides(shape));
}

} // namespace korvane
