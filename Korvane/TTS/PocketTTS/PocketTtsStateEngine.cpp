/*
 * Moves per-layer key and value caches between half-precision snapshots and one Core ML state, and
 * runs the two model functions that extend that state. The usual path is a stored voice through
 * fp16Snapshot into reset, then prefill for the conditioning rows, then generateFrame once per
 * latent frame. The state, position_ and needsReset_ must agree, so each operation on them holds
 * lock_ from start to end, and the private helpers rely on their caller holding it. A generated
 * frame with unusable outputs sets needsReset_, which blocks prefill and generateFrame until reset
 * or resetToZero has rewritten every cache.
 */
#include "Korvane/TTS/PocketTTS/PocketTtsStateEngine.h"

#include "Korvane/TTS/PocketTTS/PocketTTSError.h"
#include "Korvane/TTS/PocketTTS/PocketTtsConstants.h"
#include "Korvane/TTS/PocketTTS/PocketTtsSynthesizer.h"
#include "platform/coreml/Float16.h"
#include "platform/coreml/MLDictionaryFeatureProvider.h"
#include "platform/coreml/MLModel.h"
#include "platform/coreml/MLState.h"

#include <cmath>
#include <cstring>

namespace korvane {

using platform::coreml::MLDictionaryFeatureProvider;
using platform::coreml::MLFeatureValue;
using platform::coreml::MLMultiArray;
using platform::coreml::MLMultiArrayDataType;

namespace {

// Values in one whole key or value cache: 512 positions times 1024 values is 524288. Buffers built
// here must have exactly this size, because writeStateBuffer rejects a count that differs from the
// state's own.
constexpr std::int64_t stateFullCache = PocketTtsConstants::kvCacheMaxLen * 1024;
// Rows in one prefill prediction. The input array has this many rows even when the last block
// fills fewer.
constexpr std::int64_t stateBlockRows = PocketTtsConstants::condPrefillMaxTokens;

// Layers count from zero, so the first key cache is "k_cache0". The result is the lookup name
// handed to the model state, so it must match the model's naming exactly.
std::string keyName(std::int64_t layer) {
    return "k_cache" + std::to_string(layer);
}

std::string valueName(std::int64_t layer) {
    return "v_cache" + std::to_string(layer);
}

std::shared_ptr<MLMultiArray> stateFloatArray(std::vector<std::int64_t> shape) {
    return std::make_shared<MLMultiArray>(std::move(shape), MLMultiArrayDataType::float32);
}

// Positions and lengths go to the model as one-element float arrays, not as plain numbers.
std::shared_ptr<MLMultiArray> stateScalarArray(float value) {
    auto array = stateFloatArray({1});
    static_cast<float*>(array->dataPointer())[0] = value;
    return array;
}

// The first `count` values as floats, whatever the element type.
std::vector<float> readFloats(const MLMultiArray& array, std::int64_t count) {
    std::vector<float> values(static_cast<std::size_t>(count));
    // A raw copy is right only for packed 32-bit floats; other types or strided layouts are
    // converted one element at a time. The caller must have checked that the array holds at least
    // `count` elements.
    if (array.dataType() == MLMultiArrayDataType::float32 && array.isContiguous()) {
        std::memcpy(values.data(), array.dataPointer(), static_cast<std::size_t>(count) * 4);
    } else {
        for (std::int64_t i = 0; i < count; ++i) values[static_cast<std::size_t>(i)] = static_cast<float>(array.value(i));
    }
    return values;
}

// The type is checked before the count because the copies that follow move two bytes per element.
// Passing both checks is what keeps those copies within the two buffers.
void validateBuffer(const MLMultiArray& array, const std::string& name, std::int64_t expectedCount) {
    if (array.dataType() != MLMultiArrayDataType::float16)
        throw PocketTtsStateEngine::StateError::unsupportedStateLayout(name);
    if (array.count() != expectedCount)
        throw PocketTtsStateEngine::StateError::stateBufferMismatch(name, expectedCount, array.count());
}

// Storage offset of the element at a row-major index of a four-dimensional
// strided array.
std::int64_t stridedOffset(const MLMultiArray& array, std::int64_t index) {
    const auto& shape = array.shape();
    const auto& strides = array.strides();
    std::int64_t offset = 0;
    // Peels off the last axis first, since it varies fastest in row-major order. With shape {1, 2,
    // 3, 4}, strides {64, 32, 8, 1} and index 17, the remainders are 1, 1, 1 and 0 from last axis
    // to first, giving 1 + 8 + 32 + 0 = 41.
    for (int axis = 3; axis >= 0; --axis) {
        offset += (index % shape[static_cast<std::size_t>(axis)]) * strides[static_cast<std::size_t>(axis)];
        index /= shape[static_cast<std::size_t>(axis)];
    }
    return offset;
}

// stridedOffset reads exactly four sizes and strides, so any other rank must be turned away before
// the element loop. Packed arrays never get here; they are copied whole at any rank.
void requireWalkable(const MLMultiArray& array, const std::string& name) {
    if (array.shape().size() != 4)
        throw PocketTTSError::processingFailed("PocketTTS state buffer " + name +
                                               " is neither contiguous nor four-dimensional");
}

} // namespace

PocketTtsStateEngine::StateError::StateError(Kind kind, std::string description, std::string name,
                                             std::int64_t expected, std::int64_t actual)
    : Error(std::move(description)), kind_(kind), name_(std::move(name)), expected_(expected), actual_(actual) {}

PocketTtsStateEngine::StateError PocketTtsStateEngine::StateError::stateBufferMismatch(std::string name,
                                                                                       std::int64_t expected,
                                                                                       std::int64_t actual) {
    std::string description = "PocketTTS state buffer " + name + " holds " + std::to_string(actual) +
                              " elements, expected " + std::to_string(expected);
    // The text has to be complete before this line, because `name` is moved away here. The message
    // gives the actual count first, while the arguments run expected, then actual.
    return StateError(Kind::stateBufferMismatch, std::move(description), std::move(name), expected, actual);
}

PocketTtsStateEngine::StateError PocketTtsStateEngine::StateError::unsupportedStateLayout(std::string name) {
    std::string description = "PocketTTS state buffer " + name + " is not Float16";
    // Without counts to report, expected and actual keep their default of 0.
    return StateError(Kind::unsupportedStateLayout, std::move(description), std::move(name));
}

PocketTtsStateEngine::StateError PocketTtsStateEngine::StateError::missingOutput(std::string name) {
    std::string description = "PocketTTS generate output missing: " + name;
    return StateError(Kind::missingOutput, std::move(description), std::move(name));
}

// makeState is called through the member models_, not the parameter, which has been moved from by
// then. That works because models_ is declared before mlState_ in the class; swapping the
// declarations would break it.
PocketTtsStateEngine::PocketTtsStateEngine(PocketTtsStateModels models, std::int64_t layers)
    : models_(std::move(models)), mlState_(models_.generate->makeState()), layers_(layers) {}

PocketTtsStateEngine::~PocketTtsStateEngine() = default;

// Waits for a running prefill or frame, so a caller does not see the position of a half-finished
// prefill.
float PocketTtsStateEngine::position() const {
    std::lock_guard guard(lock_);
    return position_;
}

// Overwrites one named cache with row-major half-precision bits. The caller must hold lock_.
void PocketTtsStateEngine::writeStateBuffer(std::span<const std::uint16_t> buffer, const std::string& name) {
    mlState_->withMultiArray(name, [&](MLMultiArray& array) {
        validateBuffer(array, name, static_cast<std::int64_t>(buffer.size()));
        if (isContiguous(array.shape(), array.strides())) {
            // Two bytes per element. An empty span may have a null pointer, which memcpy must not
            // be given.
            if (!buffer.empty()) std::memcpy(array.dataPointer(), buffer.data(), buffer.size() * 2);
            return;
        }
        requireWalkable(array, name);
        auto* storage = static_cast<std::uint16_t*>(array.dataPointer());
        // With gaps between rows the storage is larger than the element count, so k counts logical
        // elements and stridedOffset finds where each one lives.
        for (std::int64_t k = 0; k < array.count(); ++k) storage[stridedOffset(array, k)] = buffer[static_cast<std::size_t>(k)];
    });
}

// The result is always packed in row-major order, whatever strides the state uses, so
// writeStateBuffer can take it back unchanged.
std::vector<std::uint16_t> PocketTtsStateEngine::readStateBuffer(const std::string& name) {
    std::vector<std::uint16_t> buffer;
    mlState_->withMultiArray(name, [&](MLMultiArray& array) {
        // The array's own count is passed as the expected one, so only the element type can fail
        // here.
        validateBuffer(array, name, array.count());
        buffer.resize(static_cast<std::size_t>(array.count()));
        if (isContiguous(array.shape(), array.strides())) {
            if (!buffer.empty()) std::memcpy(buffer.data(), array.dataPointer(), buffer.size() * 2);
            return;
        }
        requireWalkable(array, name);
        const auto* storage = static_cast<const std::uint16_t*>(array.dataPointer());
        for (std::int64_t k = 0; k < array.count(); ++k) buffer[static_cast<std::size_t>(k)] = storage[stridedOffset(array, k)];
    });
    return buffer;
}

// Called before a prediction, never by the resets, since they are the way out of the refused
// condition.
void PocketTtsStateEngine::requireUsableState() const {
    if (needsReset_)
        throw PocketTTSError::processingFailed(
            "PocketTTS state engine refuses to continue after an incomplete frame; reset it first");
}

void PocketTtsStateEngine::reset(const Fp16Snapshot& snapshot) {
    std::lock_guard guard(lock_);
    const auto count = static_cast<std::size_t>(layers_);
    // Checked before the first write, so a snapshot that is too short leaves the caches untouched.
    // Surplus layers are accepted and ignored.
    if (snapshot.kBuffers.size() < count || snapshot.vBuffers.size() < count)
        throw PocketTTSError::processingFailed("PocketTTS state snapshot holds " +
                                               std::to_string(std::min(snapshot.kBuffers.size(), snapshot.vBuffers.size())) +
                                               " layers, the model has " + std::to_string(layers_));
    for (std::size_t n = 0; n < count; ++n) {
        writeStateBuffer(snapshot.kBuffers[n], keyName(static_cast<std::int64_t>(n)));
        writeStateBuffer(snapshot.vBuffers[n], valueName(static_cast<std::int64_t>(n)));
    }
    position_ = snapshot.position;
    needsReset_ = false;
}

void PocketTtsStateEngine::resetToZero() {
    std::lock_guard guard(lock_);
    // One zero buffer serves all layers, because writing copies from it.
    const std::vector<std::uint16_t> zeros(static_cast<std::size_t>(stateFullCache), 0);
    for (std::int64_t n = 0; n < layers_; ++n) {
        writeStateBuffer(zeros, keyName(n));
        writeStateBuffer(zeros, valueName(n));
    }
    position_ = 0;
    needsReset_ = false;
}

// The lock spans all layers and the position, so the parts of the snapshot belong to the same
// moment and can be handed back to reset together.
PocketTtsStateEngine::Fp16Snapshot PocketTtsStateEngine::captureSnapshot() {
    std::lock_guard guard(lock_);
    Fp16Snapshot snapshot;
    for (std::int64_t n = 0; n < layers_; ++n) {
        snapshot.kBuffers.push_back(readStateBuffer(keyName(n)));
        snapshot.vBuffers.push_back(readStateBuffer(valueName(n)));
    }
    snapshot.position = position_;
    return snapshot;
}

void PocketTtsStateEngine::prefill(std::span<const float> flatConditioning, std::int64_t tokenCount) {
    std::lock_guard guard(lock_);
    // Nothing to write is a quiet no-op, even while the engine is waiting for a reset.
    if (tokenCount < 1) return;
    requireUsableState();
    // Checks the whole request, not each block, so an oversized one fails before any cache row
    // changes.
    PocketTtsSynthesizer::validateKVCacheCapacity(static_cast<std::int64_t>(position_), tokenCount);
    const auto available = static_cast<std::int64_t>(flatConditioning.size());
    for (std::int64_t start = 0; start < tokenCount; start += stateBlockRows) {
        // 600 tokens run as blocks of 256, 256 and 88 rows.
        const std::int64_t rows = std::min(stateBlockRows, tokenCount - start);
        auto conditioning = stateFloatArray({1, stateBlockRows, 1024});
        const std::int64_t from = start * 1024;
        // The list may end inside a block or before it, which makes the difference small or
        // negative. For 300 tokens with only 270 rows supplied, the second block starts at row
        // 256, has 44 valid rows and copies 14.
        const std::int64_t copied = std::min(rows * 1024, available - from);
        if (copied > 0)
            std::memcpy(conditioning->dataPointer(), flatConditioning.data() + from, static_cast<std::size_t>(copied) * 4);
        MLDictionaryFeatureProvider::Dictionary inputs;
        inputs.emplace("conditioning", MLFeatureValue(conditioning));
        inputs.emplace("valid_len", MLFeatureValue(stateScalarArray(static_cast<float>(rows))));
        inputs.emplace("position", MLFeatureValue(stateScalarArray(position_)));
        auto result = models_.prefill->prediction(MLDictionaryFeatureProvider(inputs), *mlState_);
        auto reported = result->featureValue("new_position");
        // The position reported by the model takes precedence; counting the rows is the fallback
        // when it reports none.
        if (reported && reported->multiArrayValue() && reported->multiArrayValue()->count() > 0) {
            const auto value = static_cast<float>(reported->multiArrayValue()->value(0));
            // position_ is later cast to an integer for the capacity check, and that cast has no
            // defined result for NaN or infinity.
            if (!std::isfinite(value))
                throw PocketTTSError::processingFailed("PocketTTS state prefill reported a position that is no number");
            position_ = value;
        } else {
            position_ += static_cast<float>(rows);
        }
    }
}

PocketTtsStateEngine::Frame PocketTtsStateEngine::generateFrame(std::span<const float> sequence,
                                                                std::span<const float> noise) {
    std::lock_guard guard(lock_);
    requireUsableState();
    PocketTtsSynthesizer::validateKVCacheCapacity(static_cast<std::int64_t>(position_), 1);
    // Longer spans are accepted and only their first 32 values used. This must come before the
    // prediction, so that bad input does not advance the caches.
    if (sequence.size() < 32 || noise.size() < 32)
        throw PocketTTSError::processingFailed("PocketTTS state generate needs 32 sequence and 32 noise values");
    auto sequenceArray = stateFloatArray({1, 1, 32});
    auto noiseArray = stateFloatArray({1, 32});
    std::memcpy(sequenceArray->dataPointer(), sequence.data(), 32 * 4);
    std::memcpy(noiseArray->dataPointer(), noise.data(), 32 * 4);
    MLDictionaryFeatureProvider::Dictionary inputs;
    inputs.emplace("sequence", MLFeatureValue(sequenceArray));
    inputs.emplace("latent_init", MLFeatureValue(noiseArray));
    inputs.emplace("position", MLFeatureValue(stateScalarArray(position_)));
    auto result = models_.generate->prediction(MLDictionaryFeatureProvider(inputs), *mlState_);

    // The prediction has written this frame into the caches already: when
    // its outputs cannot be used, the caches and the position disagree, so
    // nothing more may run on them until the caller resets the state.
    auto output = [&](const std::string& name) {
        auto value = result->featureValue(name);
        if (!value || !value->multiArrayValue()) {
            needsReset_ = true;
            throw StateError::missingOutput(name);
        }
        return value->multiArrayValue();
    };
    auto latent = output("latent_final");
    auto eos = output("is_eos");
    // Enforced before readFloats takes 32 values and value(0) is read. Short outputs also set the
    // flag, for the same reason as missing ones.
    if (latent->count() < 32 || eos->count() < 1) {
        needsReset_ = true;
        throw PocketTTSError::processingFailed("PocketTTS generate returned " + std::to_string(latent->count()) +
                                               " latent values, expected 32");
    }
    // Moves only after both outputs have passed, one position per frame. Unlike prefill, the
    // engine counts here itself.
    position_ += 1;
    return {readFloats(*latent, 32), static_cast<float>(eos->value(0))};
}

// Touches no engine state, so it needs no lock. The layer count must match exactly, which is
// stricter than reset.
PocketTtsStateEngine::Fp16Snapshot PocketTtsStateEngine::fp16Snapshot(const PocketTtsVoiceCacheSnapshot& snapshot,
                                                                     std::int64_t layers) {
    const auto snapshotLayers = static_cast<std::int64_t>(snapshot.layers.size());
    if (snapshotLayers != layers)
        throw PocketTTSError::processingFailed("voice snapshot layer count " + std::to_string(snapshotLayers) +
                                               " != model layer count " + std::to_string(layers));
    const std::int64_t seqLen = snapshot.cacheSeqLen;
    if (seqLen > PocketTtsConstants::kvCacheMaxLen)
        throw PocketTTSError::processingFailed("voice snapshot seqLen " + std::to_string(seqLen) + " exceeds capacity " +
                                               std::to_string(PocketTtsConstants::kvCacheMaxLen));
    // A negative length would turn into a huge unsigned size below, and at least one layer is
    // needed for the front() call at the end.
    if (seqLen < 0 || layers < 1)
        throw PocketTTSError::processingFailed("voice snapshot seqLen " + std::to_string(seqLen) + " with " +
                                               std::to_string(layers) + " layers fits no model");
    Fp16Snapshot result;
    const std::size_t half = static_cast<std::size_t>(seqLen * 1024);
    for (std::int64_t n = 0; n < layers; ++n) {
        const auto& cache = snapshot.layers[static_cast<std::size_t>(n)].cache;
        // Each layer stores all its keys, then all its values, 1024 per row each. At seqLen 125
        // that is 256000 floats: keys at 0 to 127999, values from 128000 on.
        if (static_cast<std::int64_t>(cache.size()) != seqLen * 2048)
            throw PocketTTSError::processingFailed("voice snapshot layer " + std::to_string(n) + " has " +
                                                   std::to_string(cache.size()) + " floats, expected " +
                                                   std::to_string(seqLen * 2048));
        std::vector<std::uint16_t> keys(static_cast<std::size_t>(stateFullCache), 0);
        std::vector<std::uint16_t> values(static_cast<std::size_t>(stateFullCache), 0);
        for (std::size_t i = 0; i < half; ++i) {
            keys[i] = platform::coreml::floatToHalfBits(cache[i]);
            values[i] = platform::coreml::floatToHalfBits(cache[half + i]);
        }
        result.kBuffers.push_back(std::move(keys));
        result.vBuffers.push_back(std::move(values));
    }
    // Only the first layer's offset is used; the others are not compared with it.
    result.position = static_cast<float>(snapshot.layers.front().offset);
    return result;
}

// Walks from the last axis, multiplying sizes as it goes. Shape {2, 3, 4} needs strides {12, 4,
// 1}; {16, 4, 1} fails at the first axis. An axis of size 1 with an unusual stride also counts as
// not contiguous, which merely sends a four-dimensional array down the slower element loop.
bool PocketTtsStateEngine::isContiguous(const std::vector<std::int64_t>& shape,
                                        const std::vector<std::int64_t>& strides) {
    if (shape.size() != strides.size()) return false;
    std::int64_t expected = 1;
    for (std::size_t i = shape.size(); i > 0; --i) {
        if (strides[i - 1] != expected) return false;
        expected *= shape[i - 1];
    }
    return true;
}

} // namespace korvane
