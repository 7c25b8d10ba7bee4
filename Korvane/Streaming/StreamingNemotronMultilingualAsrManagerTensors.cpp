/*
 * Copies mel spans and single frames between CoreML arrays for the streaming recogniser. A source
 * array is first wrapped in a Source, which checks rank and element type and then reads by row and
 * column, so strides and half precision stay out of the callers' loops. The fill functions write
 * into an array the caller supplies; the encoder extract functions allocate one of the right shape
 * and hand it to the matching fill. A bad shape, type or index is raised as
 * ASRError::processingFailed, and no state is kept between calls.
 */
#include "Korvane/ASR/ASRError.h"
#include "Korvane/Streaming/StreamingNemotronMultilingualAsrManager.h"
#include "platform/coreml/Float16.h"
#include "platform/coreml/MLMultiArray.h"

#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace korvane {

using platform::coreml::MLMultiArray;
using platform::coreml::MLMultiArrayDataType;

namespace {

[[noreturn]] void refuse(const std::string& message) {
    throw ASRError::processingFailed(message);
}

// Element (0, i, j) of a rank-3 float array through its strides. Encoders
// converted for the Neural Engine give some outputs (the projection among
// them) in half precision; those are widened as they are read.
class Source {
public:
    // Keeps the raw data pointer and the sizes, not the array itself, so the array must outlive
    // the Source. The text behind what must do so too, which the string literals passed here do.
    Source(const MLMultiArray& array, const char* what) : what_(what) {
        // A first dimension above 1 is accepted, but at() reads its element 0 only.
        if (array.shape().size() != 3 || array.shape()[0] < 1)
            refuse(std::string(what) + " is not a [1, channels, frames] array");
        if (array.dataType() != MLMultiArrayDataType::float32 && array.dataType() != MLMultiArrayDataType::float16)
            refuse(std::string(what) + " is not a 32-bit or 16-bit float array");
        isHalf_ = array.dataType() == MLMultiArrayDataType::float16;
        data_ = array.dataPointer();
        rows_ = array.shape()[1];
        columns_ = array.shape()[2];
        rowStride_ = array.strides()[1];
        columnStride_ = array.strides()[2];
    }
    std::int64_t rows() const { return rows_; }
    std::int64_t columns() const { return columns_; }
    // Strides count elements, not bytes: with a row stride of 64 and a column stride of 1, (2, 5)
    // is element 133. The indices are not checked here, so callers use the require functions or
    // loop within rows() and columns().
    float at(std::int64_t i, std::int64_t j) const {
        const std::int64_t offset = i * rowStride_ + j * columnStride_;
        if (isHalf_) return platform::coreml::halfBitsToFloat(static_cast<const std::uint16_t*>(data_)[offset]);
        return static_cast<const float*>(data_)[offset];
    }
    // More rows than needed pass; the callers then read the first ones.
    void requireRows(std::int64_t needed) const {
        if (rows_ < needed) refuse(std::string(what_) + " has fewer than " + std::to_string(needed) + " bands");
    }
    void requireColumn(std::int64_t index) const {
        if (index < 0 || index >= columns_) refuse(std::string(what_) + " has no frame " + std::to_string(index));
    }
    // Serves time-major arrays, where a row is a frame, hence the wording of the message.
    void requireRow(std::int64_t index) const {
        if (index < 0 || index >= rows_) refuse(std::string(what_) + " has no frame " + std::to_string(index));
    }

private:
    const char* what_;
    const void* data_ = nullptr;
    bool isHalf_ = false;
    std::int64_t rows_ = 0, columns_ = 0, rowStride_ = 0, columnStride_ = 0;
};

// Callers fill the result by plain index, row after row: (i, j) goes to i * frames + j.
std::shared_ptr<MLMultiArray> floatArray(std::int64_t channels, std::int64_t frames) {
    return std::make_shared<MLMultiArray>(std::vector<std::int64_t>{1, channels, frames},
                                          MLMultiArrayDataType::float32);
}

// Writes count values into the destination's first elements in its own
// logical order, after checking it can take them.
template <typename Value>
void writeLeading(MLMultiArray& destination, std::int64_t count, const char* what, Value value) {
    // Both checks come before the first write, so a refused destination keeps its contents.
    // Elements from count onwards are left untouched in either case.
    if (destination.dataType() != MLMultiArrayDataType::float32)
        refuse(std::string(what) + " destination is not a 32-bit float array");
    if (destination.count() < count)
        refuse(std::string(what) + " destination holds fewer than " + std::to_string(count) + " elements");
    auto* out = static_cast<float*>(destination.dataPointer());
    if (destination.isContiguous()) {
        for (std::int64_t i = 0; i < count; ++i) out[i] = value(i);
    } else {
        // Neighbouring elements need not be adjacent in a padded array, so the logical index is
        // turned into a storage offset.
        for (std::int64_t i = 0; i < count; ++i) out[destination.elementOffset(i)] = value(i);
    }
}

} // namespace

// Lays out one encoder input of totalMelFrames columns: cache at the left, chunk from column
// preEncodeCache, zeros elsewhere. With 10 total frames, preEncodeCache 3 and a 5-frame chunk, the
// cache fills columns 0 to 2, the chunk 3 to 7, and 8 and 9 stay zero.
StreamingNemotronMultilingualAsrManager::Array
StreamingNemotronMultilingualAsrManager::prependMelCachePure(const Array& melCache, const MLMultiArray& chunkMel,
                                                             std::int64_t totalMelFrames, std::int64_t melFeatures,
                                                             std::int64_t preEncodeCache) {
    // totalMelFrames >= preEncodeCache also keeps the chunk's copy count from going negative.
    if (melFeatures < 0 || preEncodeCache < 0 || totalMelFrames < preEncodeCache)
        refuse("Mel input geometry needs 0 <= pre_encode_cache <= total_mel_frames and mel_features >= 0");
    const Source chunk(chunkMel, "Chunk mel");
    chunk.requireRows(melFeatures);
    std::optional<Source> cache;
    if (melCache) {
        cache.emplace(*melCache, "Mel cache");
        cache->requireRows(melFeatures);
        // A wider cache would run over the end of its row and spill into the next band.
        if (cache->columns() > totalMelFrames)
            refuse("Mel cache holds more than " + std::to_string(totalMelFrames) + " frames");
    }

    Array input = floatArray(melFeatures, totalMelFrames);
    auto* out = static_cast<float*>(input->dataPointer());
    std::fill(out, out + input->count(), 0.0f);
    // Cache columns at or beyond preEncodeCache are overwritten wherever the chunk, copied
    // afterwards, reaches them.
    if (cache) {
        for (std::int64_t i = 0; i < melFeatures; ++i)
            for (std::int64_t j = 0; j < cache->columns(); ++j) out[i * totalMelFrames + j] = cache->at(i, j);
    }
    // The chunk starts after the cache positions whether or not a cache is
    // there yet; what does not fit is dropped.
    const std::int64_t copied = std::min(totalMelFrames - preEncodeCache, chunk.columns());
    for (std::int64_t i = 0; i < melFeatures; ++i)
        for (std::int64_t j = 0; j < copied; ++j) out[i * totalMelFrames + preEncodeCache + j] = chunk.at(i, j);
    return input;
}

// Keeps the newest frames of a chunk for prependMelCachePure to put before the next one. A
// 100-frame chunk with preEncodeCache 9 gives columns 91 to 99; a chunk of 4 frames gives all 4,
// so the result can be narrower than preEncodeCache.
StreamingNemotronMultilingualAsrManager::Array
StreamingNemotronMultilingualAsrManager::extractMelCachePure(const MLMultiArray& chunkMel, std::int64_t melFeatures,
                                                             std::int64_t preEncodeCache) {
    if (melFeatures < 0 || preEncodeCache < 0) refuse("Mel cache geometry needs non-negative sizes");
    const Source chunk(chunkMel, "Chunk mel");
    chunk.requireRows(melFeatures);
    const std::int64_t frames = chunk.columns();
    const std::int64_t kept = std::min(frames, preEncodeCache);
    Array cache = floatArray(melFeatures, kept);
    auto* out = static_cast<float*>(cache->dataPointer());
    for (std::int64_t i = 0; i < melFeatures; ++i)
        for (std::int64_t j = 0; j < kept; ++j) out[i * kept + j] = chunk.at(i, frames - kept + j);
    return cache;
}

// Takes frame 0 as a [1, channels, 1] array; later frames are ignored, and an output without
// frames is refused.
StreamingNemotronMultilingualAsrManager::Array
StreamingNemotronMultilingualAsrManager::sliceDecoderOutput(const MLMultiArray& decoderOutput) {
    const Source source(decoderOutput, "Decoder output");
    source.requireColumn(0);
    Array step = floatArray(source.rows(), 1);
    auto* out = static_cast<float*>(step->dataPointer());
    for (std::int64_t i = 0; i < source.rows(); ++i) out[i] = source.at(i, 0);
    return step;
}

// Gathers one column of a channel-major output, so channel i lands in element i of the
// destination. The destination's shape is free as long as it is float32 and has room.
void StreamingNemotronMultilingualAsrManager::fillEncoderStep(MLMultiArray& destination, const MLMultiArray& encoded,
                                                              std::int64_t timeIndex) {
    const Source source(encoded, "Encoder output");
    source.requireColumn(timeIndex);
    writeLeading(destination, source.rows(), "Encoder step", [&](std::int64_t i) { return source.at(i, timeIndex); });
}

StreamingNemotronMultilingualAsrManager::Array
StreamingNemotronMultilingualAsrManager::extractEncoderStep(const MLMultiArray& encoded, std::int64_t timeIndex) {
    // The frame index is checked before anything is allocated; fillEncoderStep then checks it
    // again for its direct callers.
    const Source source(encoded, "Encoder output");
    source.requireColumn(timeIndex);
    Array step = floatArray(source.rows(), 1);
    fillEncoderStep(*step, encoded, timeIndex);
    return step;
}

void StreamingNemotronMultilingualAsrManager::fillEncoderProjStep(MLMultiArray& destination,
                                                                  const MLMultiArray& encoderProj,
                                                                  std::int64_t timeIndex) {
    // Time-major: the frame is a row.
    const Source source(encoderProj, "Encoder projection");
    source.requireRow(timeIndex);
    writeLeading(destination, source.columns(), "Encoder projection step",
                 [&](std::int64_t i) { return source.at(timeIndex, i); });
}

// The frame stays a row here, so the shape is [1, 1, channels] and not the [1, channels, 1] of
// extractEncoderStep.
StreamingNemotronMultilingualAsrManager::Array
StreamingNemotronMultilingualAsrManager::extractEncoderProjStep(const MLMultiArray& encoderProj,
                                                                std::int64_t timeIndex) {
    const Source source(encoderProj, "Encoder projection");
    source.requireRow(timeIndex);
    auto step = std::make_shared<MLMultiArray>(std::vector<std::int64_t>{1, 1, source.columns()},
                                               MLMultiArrayDataType::float32);
    fillEncoderProjStep(*step, encoderProj, timeIndex);
    return step;
}

} // namespace korvane
