#pragma once

#include "Korvane/ASR/AsrManager.h"

#include <cstddef>
#include <memory>
#include <vector>

namespace korvane {

// The recognizers that decode the windows of one long-audio call: member 0
// is the recognizer the call runs in, the others are clones of it that live
// for the call.
//
// The calling recognizer is inside one of its own operations for the whole
// call, so its inferences go through its unlocked helper; a clone is a
// recognizer of its own and is reached through its public, locking entry.
class ChunkWorkerPool {
public:
    explicit ChunkWorkerPool(AsrManager& caller, std::vector<std::unique_ptr<AsrManager>> clones = {});

    ChunkWorkerPool(ChunkWorkerPool&&) noexcept = default;
    ChunkWorkerPool& operator=(ChunkWorkerPool&&) noexcept = default;

    std::size_t size() const { return 1 + clones_.size(); }
    // Throws std::out_of_range for an index at or past the size.
    AsrManager& member(std::size_t index) const;

    // One window through the single-window inference of member `index`.
    AsrManager::InferenceResult executeMLInferenceWithTimings(
        std::size_t index, std::span<const float> samples, std::optional<std::int64_t> originalLength,
        std::optional<std::int64_t> actualAudioFrames, TdtDecoderState& decoderState,
        std::int64_t contextFrameAdjustment, bool isLastChunk, std::int64_t globalFrameOffset,
        std::optional<Language> language, std::optional<std::int64_t> emitTokensAfterGlobalFrame,
        std::optional<std::int64_t> initialTimeIndexOverride, std::stop_token stopToken) const;

private:
    AsrManager* caller_;
    std::vector<std::unique_ptr<AsrManager>> clones_;
};

} // namespace korvane
