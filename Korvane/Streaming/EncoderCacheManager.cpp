/*
 * Makes the encoder's cache tensors for a new stream and picks the updated ones out of each
 * prediction. A stream starts with createInitialCaches; after a chunk, extractCachesFromOutput
 * yields the arrays to pass in with the next one. The functions keep no state, so the caller holds
 * the caches between chunks.
 */
#include "Korvane/Streaming/EncoderCacheManager.h"

#include "Korvane/ML/MLMultiArrayExtensions.h"

namespace korvane {

using platform::coreml::MLMultiArray;
using platform::coreml::MLMultiArrayDataType;

std::shared_ptr<MLMultiArray> EncoderCacheManager::createZeroArray(const std::vector<std::int64_t>& shape,
                                                                   MLMultiArrayDataType dataType) {
    auto array = std::make_shared<MLMultiArray>(shape, dataType);
    // No stale memory may reach the encoder in a stream's first chunk,
    // whatever the allocation gave.
    resetData(*array, 0);
    return array;
}

EncoderCacheManager::Caches<std::shared_ptr<MLMultiArray>>
EncoderCacheManager::createInitialCaches(const CacheConfig& config) {
    auto channel = createZeroArray(config.channelShape, MLMultiArrayDataType::float32);
    auto time = createZeroArray(config.timeShape, MLMultiArrayDataType::float32);
    // The length is a count, so it is an integer tensor, and its 0 says that no cached context is
    // there yet.
    auto len = createZeroArray(config.lenShape, MLMultiArrayDataType::int32);
    return {std::move(channel), std::move(time), std::move(len)};
}

EncoderCacheManager::Caches<std::shared_ptr<MLMultiArray>>
EncoderCacheManager::extractCachesFromOutput(const platform::coreml::MLFeatureProvider& output,
                                             std::string_view channelKey, std::string_view timeKey,
                                             std::string_view lenKey) {
    auto array = [&](std::string_view name) -> std::shared_ptr<MLMultiArray> {
        const auto value = output.featureValue(name);
        return value ? value->multiArrayValue() : nullptr;
    };
    // A missing output leaves a null pointer in its own place without an error, so the caller has
    // to check each array before using it.
    return {array(channelKey), array(timeKey), array(lenKey)};
}

} // namespace korvane
