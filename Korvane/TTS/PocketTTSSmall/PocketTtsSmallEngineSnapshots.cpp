// The engine's half-precision state buffers: the key/value caches that
// voice snapshots fill and restore, and the fused Mimi buffers that every
// utterance clears.

#include "Korvane/TTS/PocketTTSSmall/PocketTtsSmallEngine.h"

#include "Korvane/TTS/PocketTTS/PocketTTSError.h"
#include "platform/coreml/HalfConversion.h"
#include "platform/coreml/MLMultiArray.h"
#include "platform/coreml/MLState.h"

#include <algorithm>
#include <cstring>

namespace korvane {

using platform::coreml::MLMultiArray;
using platform::coreml::MLMultiArrayDataType;
using Engine = PocketTtsSmallEngine;

namespace {

// These names, such as k_cache0 and v_cache0 for the first layer, are the keys under which
// mlState_ is asked for its buffers, so they must match the model's own state names.
std::string keyBuffer(std::int64_t layer) {
    return "k_cache" + std::to_string(layer);
}

std::string valueBuffer(std::int64_t layer) {
    return "v_cache" + std::to_string(layer);
}

// A buffer that is not laid out densely cannot take a block copy; the
// runtime's state buffers always are, so this only guards the copy.
void requireDense(const MLMultiArray& array, const std::string& name) {
    if (!PocketTtsStateEngine::isContiguous(array.shape(), array.strides()))
        throw PocketTTSError::processingFailed("PocketTTS small: state buffer '" + name + "' is not contiguous");
}

// `count` floats of a layer, or fewer, in half precision at the start of a
// zero buffer of `bufferCount` words.
std::vector<std::uint16_t> halfBuffer(const std::vector<float>& layer, std::int64_t bufferCount) {
    // Eight words for a layer of 6 floats give 6 converted values and 2 zeros; a layer longer than
    // the buffer is cut. The result has exactly `bufferCount` words, as writeStateBuffer demands.
    std::vector<std::uint16_t> words(static_cast<std::size_t>(bufferCount), 0);
    const std::size_t copied = std::min(layer.size(), words.size());
    platform::coreml::convertFloatToHalf(layer.data(), words.data(), copied);
    return words;
}

} // namespace

// Takes no lock itself; its callers hold lock_. Type, element count and layout are all checked
// before the copy, because raw half-precision words only make sense in a dense float16 buffer of
// the same size.
void Engine::writeStateBuffer(std::span<const std::uint16_t> words, const std::string& name) {
    mlState_->withMultiArray(name, [&](MLMultiArray& array) {
        if (array.dataType() != MLMultiArrayDataType::float16) throw EngineError::unsupportedStateLayout(name);
        const auto given = static_cast<std::int64_t>(words.size());
        if (array.count() != given) throw EngineError::stateBufferMismatch(name, given, array.count());
        requireDense(array, name);
        if (!words.empty()) std::memcpy(array.dataPointer(), words.data(), words.size() * sizeof(std::uint16_t));
    });
}

// Copies the buffer out, so the words stay as they are when later predictions change the state.
// The size comes from the array itself, which is why there is no count to compare.
std::vector<std::uint16_t> Engine::readStateBuffer(const std::string& name) {
    std::vector<std::uint16_t> words;
    mlState_->withMultiArray(name, [&](MLMultiArray& array) {
        if (array.dataType() != MLMultiArrayDataType::float16) throw EngineError::unsupportedStateLayout(name);
        requireDense(array, name);
        words.resize(static_cast<std::size_t>(array.count()));
        if (!words.empty()) std::memcpy(words.data(), array.dataPointer(), words.size() * sizeof(std::uint16_t));
    });
    return words;
}

// Clears the key/value caches and the position, so that a following prefill starts at slot 0. The
// Mimi buffers and convState_ are left to beginUtterance.
void Engine::resetToZero() {
    std::lock_guard guard(lock_);
    const std::vector<std::uint16_t> zeros(static_cast<std::size_t>(kvBufferElementCount()), 0);
    for (std::int64_t i = 0; i < arch().numLayers; ++i) {
        writeStateBuffer(zeros, keyBuffer(i));
        writeStateBuffer(zeros, valueBuffer(i));
    }
    position_ = 0;
}

// Puts back the caches and the position that belongs to them; one without the other would make the
// next step write at the wrong slot. Layers beyond the model's count are ignored.
void Engine::reset(const Fp16Snapshot& snapshot) {
    std::lock_guard guard(lock_);
    const auto layers = static_cast<std::size_t>(arch().numLayers);
    // Checked ahead of the first write, so a snapshot with too few layers leaves the engine
    // unchanged.
    if (snapshot.kBuffers.size() < layers || snapshot.vBuffers.size() < layers)
        throw PocketTTSError::processingFailed(
            "PocketTTS small: snapshot holds " + std::to_string(std::min(snapshot.kBuffers.size(), snapshot.vBuffers.size())) +
            " layers, model has " + std::to_string(layers));
    for (std::size_t i = 0; i < layers; ++i) {
        writeStateBuffer(snapshot.kBuffers[i], keyBuffer(static_cast<std::int64_t>(i)));
        writeStateBuffer(snapshot.vBuffers[i], valueBuffer(static_cast<std::int64_t>(i)));
    }
    position_ = snapshot.position;
}

// All layers and the position are read under one hold of the lock, so no prefill or generation
// step can fall between them.
Engine::Fp16Snapshot Engine::captureSnapshot() {
    std::lock_guard guard(lock_);
    Fp16Snapshot snapshot;
    for (std::int64_t i = 0; i < arch().numLayers; ++i) {
        snapshot.kBuffers.push_back(readStateBuffer(keyBuffer(i)));
        snapshot.vBuffers.push_back(readStateBuffer(valueBuffer(i)));
    }
    snapshot.position = position_;
    return snapshot;
}

// Converts a voice's stored float layers into the form that reset accepts. It reads only the voice
// and the model's constants, not the caches or the position, so it needs no lock and leaves the
// engine's state alone.
Engine::Fp16Snapshot Engine::fp16Snapshot(const PocketTtsSmallVoice& voice) const {
    const auto layers = static_cast<std::int64_t>(voice.kLayers.size());
    // Stricter than reset: here a surplus of key layers is refused as well.
    if (layers != arch().numLayers)
        throw PocketTTSError::processingFailed("voice " + voice.name + " has " + std::to_string(layers) +
                                               " layers, model has " + std::to_string(arch().numLayers));
    if (voice.promptLength > constants_->state.kvCacheLen)
        throw PocketTTSError::processingFailed("voice " + voice.name + " prompt length " +
                                               std::to_string(voice.promptLength) + " exceeds the KV cache");
    // Every layer is padded or cut to this one size, the element count of a single key or value
    // buffer.
    const std::int64_t count = kvBufferElementCount();
    Fp16Snapshot snapshot;
    for (const auto& layer : voice.kLayers) snapshot.kBuffers.push_back(halfBuffer(layer, count));
    for (const auto& layer : voice.vLayers) snapshot.vBuffers.push_back(halfBuffer(layer, count));
    // The prompt fills the slots from 0, so a prompt of 125 makes the next step run at position
    // 125.
    snapshot.position = static_cast<float>(voice.promptLength);
    return snapshot;
}

// Restarts audio decoding only: the key/value caches and position_ stay, so a voice that was
// already restored is kept.
void Engine::beginUtterance() {
    std::lock_guard guard(lock_);
    // Only the fused model holds Mimi buffers inside mlState_; with fp32, resetting convState_
    // below is enough.
    if (models_.mimiPrecision == PocketTtsSmallMimiPrecision::fp16Fused) {
        for (const auto& [name, shape] : constants_->state.mimiState) {
            // The count is the product of the dimensions, so a shape of 1, 512, 6 gives 3072
            // words. Overflow and negative products are refused before they could become an
            // allocation size.
            std::int64_t count = 1;
            for (std::int64_t size : shape)
                if (__builtin_mul_overflow(count, size, &count) || count < 0)
                    throw PocketTTSError::processingFailed("PocketTTS small: Mimi state '" + name +
                                                           "' has no element count");
            writeStateBuffer(std::vector<std::uint16_t>(static_cast<std::size_t>(count), 0), name);
        }
    }
    convState_ = zeroConvState();
    // The frame counter goes back together with the convolution state, because the phase derived
    // from it has to match the audio history held there.
    mimiFrame_ = 0;
}

} // namespace korvane
