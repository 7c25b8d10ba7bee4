#pragma once

#include "Korvane/ML/ANEMemoryUtils.h"

#include <map>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <vector>

namespace korvane {

// A named pool of reusable aligned arrays, one per user. Two callers that
// ask for the same key share one array.
class ANEMemoryOptimizer {
public:
    static constexpr std::size_t aneAlignment = ANEMemoryUtils::aneAlignment;
    static constexpr std::int64_t aneTileSize = ANEMemoryUtils::aneTileSize;

    ANEMemoryOptimizer() = default;

    // A zero-filled aligned array. ANEMemoryError passes through; any other
    // failure becomes ANEMemoryError(allocationFailed).
    std::shared_ptr<platform::coreml::MLMultiArray> createAlignedArray(const std::vector<std::int64_t>& shape,
                                                                       platform::coreml::MLMultiArrayDataType dataType);

    // The pooled array under `key` when its shape and data type match
    // (contents untouched); otherwise a fresh zero-filled one that replaces it.
    std::shared_ptr<platform::coreml::MLMultiArray> getPooledBuffer(const std::string& key,
                                                                    const std::vector<std::int64_t>& shape,
                                                                    platform::coreml::MLMultiArrayDataType dataType);
    void initializePooledBuffer(const std::string& key, const std::vector<std::int64_t>& shape,
                                platform::coreml::MLMultiArrayDataType dataType);
    void clearBufferPool();

    // Copies samples into a Float32 array from element `offset` on, treating
    // the array as one dense run from its data pointer; with `pad` the rest
    // of the array becomes 0. Other data types are left alone. Throws
    // ANEMemoryError(invalidArrayBounds) for an offset outside the array.
    void optimizedCopy(std::span<const float> source, platform::coreml::MLMultiArray& destination, std::int64_t offset,
                       bool pad);

    // A view with the optimal strides of `shape`, `offset` elements into the
    // source, keeping the source alive.
    std::shared_ptr<platform::coreml::MLMultiArray>
    createZeroCopyView(const std::shared_ptr<platform::coreml::MLMultiArray>& source,
                       const std::vector<std::int64_t>& shape, std::int64_t offset);

private:
    std::shared_ptr<platform::coreml::MLMultiArray> makeZeroed(const std::vector<std::int64_t>& shape,
                                                               platform::coreml::MLMultiArrayDataType dataType);

    std::map<std::string, std::shared_ptr<platform::coreml::MLMultiArray>> bufferPool_;
    std::mutex bufferLock_;
};

} // namespace korvane
