/*
 * Lends out arrays by shape and data type and takes them back for reuse. An array leaves the map
 * while it is lent, so the cache tracks only idle ones and relies on returnArray to see them
 * again. One mutex covers every operation, including the allocations made on a miss or while
 * prewarming.
 */
#include "Korvane/ML/MLArrayCache.h"

#include "Korvane/ML/ANEMemoryUtils.h"

#include <algorithm>
#include <functional>

namespace korvane {

using platform::coreml::MLMultiArray;
using platform::coreml::MLMultiArrayDataType;

std::size_t MLArrayCache::CacheKeyHash::operator()(const CacheKey& key) const noexcept {
    std::size_t seed = 0;
    // Each step mixes in the running seed, so the order of dimensions counts: {2, 3} and {3, 2}
    // normally hash apart.
    auto combine = [&seed](std::size_t value) { seed ^= value + 0x9e3779b97f4a7c15ull + (seed << 6) + (seed >> 2); };
    combine(key.shape.size());
    for (const auto dim : key.shape) combine(std::hash<std::int64_t>{}(dim));
    combine(std::hash<std::int32_t>{}(static_cast<std::int32_t>(key.dataType)));
    return seed;
}

MLArrayCache::MLArrayCache(int maxCacheSize) : maxCacheSize_(maxCacheSize) {}

std::shared_ptr<MLMultiArray> MLArrayCache::getArray(const std::vector<std::int64_t>& shape,
                                                     MLMultiArrayDataType dataType) {
    std::lock_guard lock(mutex_);
    if (const auto found = cache_.find(CacheKey{shape, dataType}); found != cache_.end() && !found->second.empty()) {
        // Moved out, so no second caller can get the same array. The emptied list stays in the map
        // and its key still counts in returnArray.
        auto array = std::move(found->second.back());
        found->second.pop_back();
        return array;
    }
    return ANEMemoryUtils::createAlignedArray(shape, dataType, true);
}

void MLArrayCache::returnArray(std::shared_ptr<MLMultiArray> array) {
    if (!array) return;
    std::lock_guard lock(mutex_);
    CacheKey key{array->shape(), array->dataType()};
    const auto found = cache_.find(key);
    const std::size_t held = found == cache_.end() ? 0 : found->second.size();
    const auto keys = static_cast<int>(cache_.size());
    // Clamped because a negative budget would wrap to a huge unsigned value and keep everything.
    const auto budget = static_cast<std::size_t>(std::max(maxCacheSize_, 0));
    bool keep = false;
    if (keys <= 1) {
        keep = held < budget;
    } else if (keys <= maxCacheSize_) {
        // With a budget of 100 and 4 keys, an array is kept while its key holds fewer than 25.
        // Beyond maxCacheSize_ keys, nothing is kept.
        keep = held < budget / static_cast<std::size_t>(keys);
    }
    if (keep) cache_[std::move(key)].push_back(std::move(array));
}

void MLArrayCache::prewarm(const std::vector<std::pair<std::vector<std::int64_t>, MLMultiArrayDataType>>& shapes) {
    std::lock_guard lock(mutex_);
    const auto pairs = static_cast<int>(shapes.size());
    int perPair = 5;
    if (pairs > maxCacheSize_) {
        perPair = 0;
    } else if (pairs > 1) {
        // A budget of 100 gives 10 pairs 5 arrays each, and 30 pairs 3 each.
        perPair = std::min(5, maxCacheSize_ / pairs);
    }
    for (const auto& [shape, dataType] : shapes) {
        // Collected apart from the map, so a failure partway leaves the existing entry whole.
        std::vector<std::shared_ptr<MLMultiArray>> arrays;
        try {
            for (int i = 0; i < perPair; ++i)
                arrays.push_back(ANEMemoryUtils::createAlignedArray(shape, dataType, true));
        } catch (...) {
            continue; // this pair keeps whatever it had
        }
        // Replaces the key's idle arrays rather than adding to them.
        cache_[CacheKey{shape, dataType}] = std::move(arrays);
    }
}

void MLArrayCache::clear() {
    std::lock_guard lock(mutex_);
    cache_.clear();
}

std::size_t MLArrayCache::cachedCount(const std::vector<std::int64_t>& shape, MLMultiArrayDataType dataType) const {
    std::lock_guard lock(mutex_);
    const auto found = cache_.find(CacheKey{shape, dataType});
    return found == cache_.end() ? 0 : found->second.size();
}

MLArrayCache& sharedMLArrayCache() {
    static MLArrayCache cache(100);
    return cache;
}

} // namespace korvane
