#pragma once

#include "platform/coreml/MLFeatureProvider.h"
#include "platform/coreml/MLMultiArray.h"

#include <cstdint>
#include <memory>
#include <string_view>
#include <vector>

namespace korvane {

// The three state tensors a cache-aware streaming encoder carries from one
// chunk to the next: the channel cache (left attention context), the time
// cache (convolution tails) and the cache length.
struct EncoderCacheManager {
    EncoderCacheManager() = delete;

    // Dimension sizes, outermost first.
    struct CacheConfig {
        std::vector<std::int64_t> channelShape;
        std::vector<std::int64_t> timeShape;
        std::vector<std::int64_t> lenShape;

        bool operator==(const CacheConfig&) const = default;
    };

    template <class Array>
    struct Caches {
        Array channel;
        Array time;
        Array len;
    };

    // A dense array of the shape and type with every element 0.
    static std::shared_ptr<platform::coreml::MLMultiArray>
    createZeroArray(const std::vector<std::int64_t>& shape, platform::coreml::MLMultiArrayDataType dataType);

    // The zero tensors of a fresh stream: float channel and time caches and
    // a 32-bit integer cache length.
    static Caches<std::shared_ptr<platform::coreml::MLMultiArray>> createInitialCaches(const CacheConfig& config);

    // The prediction's own arrays under the three names (no copies); absent
    // where it has no such output or the output is not a multi-array.
    static Caches<std::shared_ptr<platform::coreml::MLMultiArray>>
    extractCachesFromOutput(const platform::coreml::MLFeatureProvider& output, std::string_view channelKey,
                            std::string_view timeKey, std::string_view lenKey);
};

} // namespace korvane
