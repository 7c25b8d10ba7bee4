// The key/value cache operations of the PocketTTS synthesizer.

#include "Korvane/TTS/PocketTTS/PocketTTSError.h"
#include "Korvane/TTS/PocketTTS/PocketTtsConstants.h"
#include "Korvane/TTS/PocketTTS/PocketTtsSynthesizer.h"

#include <cmath>
#include <cstring>

namespace korvane {

using platform::coreml::MLFeatureProvider;
using platform::coreml::MLFeatureValue;
using platform::coreml::MLMultiArray;
using platform::coreml::MLMultiArrayDataType;

namespace {

constexpr std::int64_t capacity = PocketTtsConstants::kvCacheMaxLen;
// One position holds 16 * 64 = 1024 floats, the product of the last two dimensions in both shapes
// below.
constexpr std::int64_t rowWidth = 1024;
// The leading 2 separates keys from values, so in packed storage the value half begins capacity *
// rowWidth floats in.
const std::vector<std::int64_t> stackedShape = {2, 1, capacity, 16, 64};
const std::vector<std::int64_t> splitShape = {1, capacity, 16, 64};

std::shared_ptr<MLMultiArray> zeroArray(const std::vector<std::int64_t>& shape) {
    return std::make_shared<MLMultiArray>(shape, MLMultiArrayDataType::float32);
}

std::shared_ptr<MLMultiArray> counter(float value) {
    auto array = zeroArray({1});
    static_cast<float*>(array->dataPointer())[0] = value;
    return array;
}

float* floats(const std::shared_ptr<MLMultiArray>& array) {
    return static_cast<float*>(array->dataPointer());
}

// The copy has its own storage with the same shape and element type. Only a contiguous source can
// be copied as one block of bytes; a strided one has gaps or another order, so it goes element by
// element.
std::shared_ptr<MLMultiArray> copyOf(const MLMultiArray& source) {
    auto copy = std::make_shared<MLMultiArray>(source.shape(), source.dataType());
    if (source.isContiguous()) {
        auto bytes = source.storageBytes();
        if (!bytes.empty()) std::memcpy(copy->dataPointer(), bytes.data(), bytes.size());
    } else {
        platform::coreml::copyElements(source, *copy);
    }
    return copy;
}

// A counter as the truncated integer of its first element.
std::int64_t counterValue(const MLMultiArray& array) {
    if (array.count() < 1) throw PocketTTSError::processingFailed("PocketTTS KV cache position counter is empty");
    float value = static_cast<float>(array.value(0));
    // The limit lies below 2^63, about 9.22e18, so the cast that follows is always defined. A NaN
    // would pass the size comparison, which is why isfinite is tested as well. A counter of 12.9
    // reads as 12.
    if (!std::isfinite(value) || std::fabs(value) > 9.0e18f)
        throw PocketTTSError::processingFailed("PocketTTS KV cache position is not a finite number");
    return static_cast<std::int64_t>(value);
}

// A missing output and one that is not an array both come back as null, which lets the caller
// throw an error that names the output and the model.
std::shared_ptr<MLMultiArray> outputArray(const MLFeatureProvider& outputs, const std::string& name) {
    auto value = outputs.featureValue(name);
    if (!value || !value->multiArrayValue()) return nullptr;
    return value->multiArrayValue();
}

} // namespace

// Builds a state at position 0 for each layer. Whether vCaches is present records the layout from
// here on: with it, caches holds keys alone; without it, caches holds keys and values stacked. The
// other cache methods test vCaches instead of taking a flag, so it must be set even when there are
// no layers.
PocketTtsSynthesizer::KVCacheState PocketTtsSynthesizer::emptyKVCacheState(std::int64_t layers, bool splitKV) {
    KVCacheState state;
    if (splitKV) state.vCaches.emplace();
    for (std::int64_t layer = 0; layer < layers; ++layer) {
        state.caches.push_back(zeroArray(splitKV ? splitShape : stackedShape));
        if (splitKV) state.vCaches->push_back(zeroArray(splitShape));
        state.positions.push_back(counter(0));
    }
    return state;
}

// Expands a voice snapshot, which stores only the positions in use, into full-capacity caches.
// Each snapshot layer is packed as seqLen * 1024 key floats followed by as many value floats. For
// seqLen 125 that is 128000 of each, 256000 in total. Layer count, length and per-layer size are
// checked before any copy, because the copy sizes are computed from seqLen and not from the
// layer's own size.
PocketTtsSynthesizer::KVCacheState
PocketTtsSynthesizer::kvCacheStateFromSnapshot(const PocketTtsVoiceCacheSnapshot& snapshot, std::int64_t layers,
                                               bool splitKV) {
    const auto snapshotLayers = static_cast<std::int64_t>(snapshot.layers.size());
    if (snapshotLayers != layers)
        throw PocketTTSError::processingFailed("voice snapshot layer count " + std::to_string(snapshotLayers) +
                                               " != model layer count " + std::to_string(layers));
    const std::int64_t seqLen = snapshot.cacheSeqLen;
    // Limiting seqLen to the capacity keeps each copy within the destination and the products
    // below far from overflow.
    if (seqLen > capacity)
        throw PocketTTSError::processingFailed("voice snapshot seqLen " + std::to_string(seqLen) +
                                               " exceeds model capacity " + std::to_string(capacity));
    // A negative length would index backwards; it fits no model either.
    if (seqLen < 0)
        throw PocketTTSError::processingFailed("voice snapshot seqLen " + std::to_string(seqLen) + " is negative");

    KVCacheState state;
    if (splitKV) state.vCaches.emplace();
    const std::size_t half = static_cast<std::size_t>(seqLen * rowWidth);
    for (std::int64_t i = 0; i < layers; ++i) {
        const auto& layer = snapshot.layers[static_cast<std::size_t>(i)];
        if (static_cast<std::int64_t>(layer.cache.size()) != seqLen * 2048)
            throw PocketTTSError::processingFailed("voice snapshot layer " + std::to_string(i) + " has " +
                                                   std::to_string(layer.cache.size()) + " floats, expected " +
                                                   std::to_string(seqLen * 2048));
        if (splitKV) {
            auto keys = zeroArray(splitShape);
            auto values = zeroArray(splitShape);
            // For an empty snapshot the layer's data pointer may be null, which memcpy does not
            // allow even for zero bytes.
            if (half > 0) {
                std::memcpy(floats(keys), layer.cache.data(), half * 4);
                std::memcpy(floats(values), layer.cache.data() + half, half * 4);
            }
            state.caches.push_back(std::move(keys));
            state.vCaches->push_back(std::move(values));
        } else {
            auto cache = zeroArray(stackedShape);
            if (half > 0) {
                std::memcpy(floats(cache), layer.cache.data(), half * 4);
                // The values go to the start of the second half at full capacity, not directly
                // after the copied keys. Placed at offset half, they would be read as keys of
                // later positions whenever seqLen is below the capacity.
                std::memcpy(floats(cache) + capacity * rowWidth, layer.cache.data() + half, half * 4);
            }
            state.caches.push_back(std::move(cache));
        }
        // The position comes from the layer's own offset, not from seqLen. Layers that disagree
        // are not rejected here but by kvCachePosition.
        state.positions.push_back(counter(static_cast<float>(layer.offset)));
    }
    return state;
}

// Copies the arrays themselves, not just the shared pointers, so writing into the clone's arrays
// leaves the source state as it was. The clone keeps the source's layout, split or stacked.
PocketTtsSynthesizer::KVCacheState PocketTtsSynthesizer::cloneKVCacheState(const KVCacheState& state) {
    KVCacheState copy;
    for (const auto& cache : state.caches) copy.caches.push_back(copyOf(*cache));
    if (state.vCaches) {
        copy.vCaches.emplace();
        for (const auto& cache : *state.vCaches) copy.vCaches->push_back(copyOf(*cache));
    }
    for (const auto& position : state.positions) copy.positions.push_back(copyOf(*position));
    return copy;
}

// Checks that additional positions fit before they are used. The room left is found by
// subtraction, after the position is known to lie between 0 and the capacity, so a huge request
// cannot overflow a sum. With a capacity of 512, position 500 accepts 12 more and refuses 13; a
// full cache still accepts 0.
void PocketTtsSynthesizer::validateKVCacheCapacity(std::int64_t currentPosition, std::int64_t additionalPositions) {
    if (currentPosition < 0 || currentPosition > capacity || additionalPositions < 0 ||
        additionalPositions > capacity - currentPosition)
        throw PocketTTSError::processingFailed("PocketTTS KV cache capacity exceeded: position " +
                                               std::to_string(currentPosition) + ", requested " +
                                               std::to_string(additionalPositions) +
                                               " additional position(s), capacity " + std::to_string(capacity));
}

std::int64_t PocketTtsSynthesizer::kvCachePosition(const KVCacheState& state) {
    if (state.positions.empty())
        throw PocketTTSError::processingFailed("PocketTTS KV cache state has no position counters");
    const std::int64_t position = counterValue(*state.positions.front());
    for (std::size_t i = 1; i < state.positions.size(); ++i)
        if (counterValue(*state.positions[i]) != position)
            throw PocketTTSError::processingFailed("PocketTTS KV cache layer positions are inconsistent");
    return position;
}

// Cuts one row out of a flat buffer and copies it into a [1, 1, dim] array, so the source need not
// outlive the token. The offset counts floats, not rows: with dim 1024, row 3 starts at offset
// 3072.
PocketTtsSynthesizer::MultiArray PocketTtsSynthesizer::createConditioningToken(std::span<const float> source,
                                                                               std::int64_t offset, std::int64_t dim) {
    if (offset < 0 || dim < 0 || static_cast<std::int64_t>(source.size()) < offset + dim)
        throw PocketTTSError::processingFailed("PocketTTS conditioning row at value " + std::to_string(offset) +
                                               " needs " + std::to_string(dim) + " values, the source holds " +
                                               std::to_string(source.size()));
    auto token = zeroArray({1, 1, dim});
    if (dim > 0) std::memcpy(floats(token), source.data() + offset, static_cast<std::size_t>(dim) * 4);
    return token;
}

// Copies the first dim values into a [1, dim] array, the form in which flowDecode passes the
// transformer output on. Extra values are ignored and too few throw.
PocketTtsSynthesizer::MultiArray PocketTtsSynthesizer::reshapeToFlat(const MLMultiArray& source, std::int64_t dim) {
    if (source.count() < dim)
        throw PocketTTSError::processingFailed("PocketTTS transformer output holds " + std::to_string(source.count()) +
                                               " values, expected " + std::to_string(dim));
    auto flat = zeroArray({1, dim});
    // The block copy assumes packed float32; the other branch handles strides and converts other
    // element types.
    if (source.dataType() == MLMultiArrayDataType::float32 && source.isContiguous()) {
        std::memcpy(floats(flat), source.dataPointer(), static_cast<std::size_t>(dim) * 4);
    } else {
        for (std::int64_t i = 0; i < dim; ++i) floats(flat)[i] = static_cast<float>(source.value(i));
    }
    return flat;
}

// Adds the state's arrays to the inputs of the next prediction, numbered by layer from 0. Together
// with extractCacheOutputs it closes the loop: what one prediction returns is stored in the state
// and fed to the following one.
void PocketTtsSynthesizer::addCacheInputs(FeatureDictionary& inputs, const KVCacheState& state, std::int64_t layers) {
    // A negative layer count becomes 0 here; converted directly to an unsigned size it would turn
    // into an enormous number.
    const auto count = static_cast<std::size_t>(std::max<std::int64_t>(layers, 0));
    if (state.caches.size() < count || state.positions.size() < count || (state.vCaches && state.vCaches->size() < count))
        throw PocketTTSError::processingFailed("PocketTTS KV cache state holds fewer than " + std::to_string(layers) +
                                               " layers");
    auto put = [&](const std::string& name, const MultiArray& array) {
        // Assigning instead of inserting lets a dictionary be reused between steps, since a plain
        // insert would keep the previous step's array.
        inputs.insert_or_assign(name, MLFeatureValue(array));
    };
    for (std::size_t i = 0; i < count; ++i) {
        const std::string index = std::to_string(i);
        // The input names follow the layout: layer 0 of a split state is k_cache0 and v_cache0,
        // and of a stacked state cache0.
        if (state.vCaches) {
            put("k_cache" + index, state.caches[i]);
            put("v_cache" + index, (*state.vCaches)[i]);
        } else {
            put("cache" + index, state.caches[i]);
        }
        put("position" + index, state.positions[i]);
    }
}

// Replaces the state's caches and counters with the arrays a prediction returned, using the names
// in layerKeys. Index i means layer i in the key lists and in the state alike, so the order set up
// by PocketTtsLayerKeys matters here.
void PocketTtsSynthesizer::extractCacheOutputs(const MLFeatureProvider& outputs, KVCacheState& state,
                                               const PocketTtsLayerKeys& layerKeys, const std::string& modelLabel) {
    const std::size_t layers = layerKeys.cacheKeys.size();
    // All list lengths are compared up front, so the indexing in the loop stays in range and a
    // mismatch throws before the state is touched.
    if (layerKeys.positionKeys.size() < layers || (layerKeys.vCacheKeys && layerKeys.vCacheKeys->size() < layers) ||
        state.caches.size() < layers || state.positions.size() < layers ||
        (state.vCaches && state.vCaches->size() < layers))
        throw PocketTTSError::processingFailed("PocketTTS " + modelLabel +
                                               " layer keys do not match the KV cache state's layers");
    for (std::size_t i = 0; i < layers; ++i) {
        auto cache = outputArray(outputs, layerKeys.cacheKeys[i]);
        if (!cache)
            throw PocketTTSError::processingFailed("Missing " + modelLabel + " cache output: " + layerKeys.cacheKeys[i]);
        auto position = outputArray(outputs, layerKeys.positionKeys[i]);
        if (!position)
            throw PocketTTSError::processingFailed("Missing " + modelLabel +
                                                   " position output: " + layerKeys.positionKeys[i]);
        // Layers are updated one by one, so if a later output is missing, the state already holds
        // new arrays for the earlier layers.
        state.caches[i] = std::move(cache);
        state.positions[i] = std::move(position);
        if (layerKeys.vCacheKeys) {
            const std::string& name = (*layerKeys.vCacheKeys)[i];
            auto values = outputArray(outputs, name);
            if (!values) throw PocketTTSError::processingFailed("Missing " + modelLabel + " v-cache output: " + name);
            if (state.vCaches) (*state.vCaches)[i] = std::move(values);
        }
    }
}

} // namespace korvane
