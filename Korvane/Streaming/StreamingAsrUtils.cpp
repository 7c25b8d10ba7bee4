/*
 * Moves samples into a caller's buffer, drains what is left at the end of a stream, and turns
 * token ids and vocabulary pieces into text. Nothing is kept between calls, so the caller owns the
 * storage and guards it. Draining drops whatever lies beyond one chunk, which is why whole chunks
 * have to be decoded before it.
 */
#include "Korvane/Streaming/StreamingAsrUtils.h"

namespace korvane {

void StreamingAsrUtils::appendAudio(const platform::audio::PcmBuffer& buffer, const AudioConverter& converter,
                                    std::vector<float>& audioBuffer) {
    const std::vector<float> samples = converter.resampleBuffer(buffer);
    audioBuffer.insert(audioBuffer.end(), samples.begin(), samples.end());
}

void StreamingAsrUtils::resetSharedState(std::vector<float>& audioBuffer,
                                         std::vector<std::int64_t>& accumulatedTokenIds,
                                         std::int64_t& processedChunks) {
    audioBuffer.clear();
    accumulatedTokenIds.clear();
    processedChunks = 0;
}

bool StreamingAsrUtils::processRemainingAudio(std::vector<float>& audioBuffer, std::size_t chunkSamples,
                                              const ChunkProcessor& processChunk) {
    if (audioBuffer.empty()) return false;
    // With 1000 samples buffered and a chunk of 2560, 1560 zeros are added.
    if (audioBuffer.size() < chunkSamples) audioBuffer.resize(chunkSamples, 0.0f);
    processChunk(std::span<const float>(audioBuffer.data(), chunkSamples));
    audioBuffer.clear();
    return true;
}

std::string StreamingAsrUtils::decodeTokens(std::span<const std::int64_t> ids, const Tokenizer& tokenizer) {
    return tokenizer.decode(ids);
}

std::string StreamingAsrUtils::spacedPiece(const std::string& piece) {
    static const std::string wordMark = "\u2581";
    std::string text;
    for (std::size_t at = 0; at < piece.size();) {
        // Near the end of the piece compare sees a substring shorter than the mark, which cannot
        // match, so nothing past the end is read.
        if (piece.compare(at, wordMark.size(), wordMark) == 0) {
            text += ' ';
            at += wordMark.size();
        } else {
            text += piece[at++];
        }
    }
    return text;
}

} // namespace korvane
