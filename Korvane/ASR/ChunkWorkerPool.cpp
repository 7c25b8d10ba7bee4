/*
 * Hands each decoding request to the recognizer with the given index. Index 0 is the calling
 * recognizer and takes the path with empty-decode recovery; higher indices select a clone and its
 * ordinary inference entry. Both paths receive the same arguments, and the decoder state is passed
 * by reference, so it belongs to whoever asks.
 */
#include "Korvane/ASR/ChunkWorkerPool.h"

#include <stdexcept>
#include <utility>

namespace korvane {

ChunkWorkerPool::ChunkWorkerPool(AsrManager& caller, std::vector<std::unique_ptr<AsrManager>> clones)
    : caller_(&caller), clones_(std::move(clones)) {
    // Checked once here so that member() can dereference a clone without testing it.
    for (const auto& clone : clones_)
        if (!clone) throw std::invalid_argument("a worker pool member must be a recognizer");
}

AsrManager& ChunkWorkerPool::member(std::size_t index) const {
    if (index == 0) return *caller_;
    // Clones sit one place lower than their index: with two clones, index 2 gives clones_[1] and
    // index 3 throws.
    if (index > clones_.size()) throw std::out_of_range("no worker pool member " + std::to_string(index));
    return *clones_[index - 1];
}

AsrManager::InferenceResult ChunkWorkerPool::executeMLInferenceWithTimings(
    std::size_t index, std::span<const float> samples, std::optional<std::int64_t> originalLength,
    std::optional<std::int64_t> actualAudioFrames, TdtDecoderState& decoderState, std::int64_t contextFrameAdjustment,
    bool isLastChunk, std::int64_t globalFrameOffset, std::optional<Language> language,
    std::optional<std::int64_t> emitTokensAfterGlobalFrame, std::optional<std::int64_t> initialTimeIndexOverride,
    std::stop_token stopToken) const {
    AsrManager& recognizer = member(index);
    if (index == 0)
        return recognizer.inferWithEmptyDecodeRecovery(
            samples, originalLength, actualAudioFrames, decoderState, contextFrameAdjustment, isLastChunk,
            globalFrameOffset, language, emitTokensAfterGlobalFrame, initialTimeIndexOverride, std::move(stopToken));
    return recognizer.executeMLInferenceWithTimings(
        samples, originalLength, actualAudioFrames, decoderState, contextFrameAdjustment, isLastChunk,
        globalFrameOffset, language, emitTokensAfterGlobalFrame, initialTimeIndexOverride, std::move(stopToken));
}

} // namespace korvane
