#pragma once

#include "platform/coreml/MLMultiArray.h"

#include <cstdint>
#include <memory>
#include <mutex>
#include <unordered_map>
#include <utility>
#include <vector>

namespace korvane {

// Keeps returned multi-arrays by shape and data type so model runners do
// not allocate a new array for every window. Runs its operations one at a
// time; the arrays themselves belong to whoever holds them.
class MLArrayCache {
public:
    struct CacheKey {
        std::vector<std::int64_t> shape;
        platform::coreml::MLMultiArrayDataType dataType;
        bool operator==(const CacheKey&) const = default;
    };
    struct CacheKeyHash {
        std::size_t operator()(const CacheKey& key) const noexcept;
    };

    // The budget of arrays the rules below share out.
    explicit MLArrayCache(int maxCacheSize = 100);

    // A cached array for the shape and type (with whatever its last user
    // left in it), or a new zero-filled aligned one. Throws the errors of
    // aligned-array creation.
    std::shared_ptr<platform::coreml::MLMultiArray> getArray(const std::vector<std::int64_t>& shape,
                                                             platform::coreml::MLMultiArrayDataType dataType);
    // Hands an array back; it is kept while its key's share of the budget
    // allows, otherwise released. The caller must no longer use it.
    void returnArray(std::shared_ptr<platform::coreml::MLMultiArray> array);
    // Makes arrays ahead of use: 5 per pair for one pair, budget / pairs
    // (at most 5) for several, none for more pairs than the budget. A pair
    // whose arrays cannot be made is skipped.
    void
    prewarm(const std::vector<std::pair<std::vector<std::int64_t>, platform::coreml::MLMultiArrayDataType>>& shapes);
    // Releases every cached array.
    void clear();

    // How many arrays are cached for a shape and type.
    std::size_t cachedCount(const std::vector<std::int64_t>& shape,
                            platform::coreml::MLMultiArrayDataType dataType) const;

private:
    std::unordered_map<CacheKey, std::vector<std::shared_ptr<platform::coreml::MLMultiArray>>, CacheKeyHash> cache_;
    int maxCacheSize_;
    mutable std::mutex mutex_;
};

// The process-wide cache, made on first use with a budget of 100.
MLArrayCache& sharedMLArrayCache();

} // namespace korvane
