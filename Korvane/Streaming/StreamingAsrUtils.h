#pragma once

#include "Korvane/Audio/AudioConverter.h"
#include "Korvane/Streaming/Tokenizer.h"
#include "platform/audio/PcmBuffer.h"

#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <vector>

namespace korvane {

// Helpers the streaming recognizers share; they work on the caller's
// storage from inside the caller's serialised operations.
struct StreamingAsrUtils {
    StreamingAsrUtils() = delete;

    // Decodes one chunk of samples; may throw.
    using ChunkProcessor = std::function<void(std::span<const float> chunk)>;

    // Appends the buffer as 16 kHz mono float samples: copied as they are
    // when already in the converter's target format, converted otherwise.
    // A failed conversion throws AudioConverterError and appends nothing.
    static void appendAudio(const platform::audio::PcmBuffer& buffer, const AudioConverter& converter,
                            std::vector<float>& audioBuffer);

    static void resetSharedState(std::vector<float>& audioBuffer, std::vector<std::int64_t>& accumulatedTokenIds,
                                 std::int64_t& processedChunks);

    // The last chunk of a stream: pads `audioBuffer` with zeros to
    // `chunkSamples`, hands its first `chunkSamples` samples to
    // `processChunk` and empties it. False, without a call, when the buffer
    // is empty. When `processChunk` throws, the buffer keeps its samples and
    // the padding. Callers run every whole chunk first.
    static bool processRemainingAudio(std::vector<float>& audioBuffer, std::size_t chunkSamples,
                                      const ChunkProcessor& processChunk);

    static std::string decodeTokens(std::span<const std::int64_t> ids, const Tokenizer& tokenizer);

    // A vocabulary piece with each word mark (U+2581) as a space.
    static std::string spacedPiece(const std::string& piece);
};

} // namespace korvane
