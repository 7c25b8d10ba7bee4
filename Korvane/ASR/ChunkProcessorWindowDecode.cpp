// One window of a long recording: which samples it covers and its decode.

#include "Korvane/ASR/ChunkProcessor.h"
#include "Korvane/ASR/ChunkProcessorFrames.h"
#include "Korvane/ASR/ChunkWorkerPool.h"

#include <algorithm>

namespace korvane {

using chunkframes::frameSamples;

namespace {

} // namespace

// Works out which samples a window reads and decodes them. decodeOneChunk gets the range from
// windowSpan, copies it into a zero-padded buffer and passes it to a worker with the span's frame
// figures. A window may read a prefix of audio from before its own start; the frame offset then
// counts from the start of the read, and the frame where the window proper begins is passed along
// separately.
std::int64_t ChunkProcessor::WindowSpan::globalFrameOffset() const {
    return (prefix > 0 ? readStart : readStart + prefix) / frameSamples;
}

// Rounds up, so a partial last frame counts as a full one.
std::int64_t ChunkProcessor::WindowSpan::actualAudioFrames() const {
    return (count() + frameSamples - 1) / frameSamples;
}

std::optional<std::int64_t> ChunkProcessor::WindowSpan::emitTokensAfterGlobalFrame() const {
    if (prefix <= 0) return std::nullopt;
    // readStart plus prefix is the chunk's own start again, given as a frame of the whole
    // recording.
    return (readStart + prefix) / frameSamples;
}

ChunkProcessor::WindowSpan ChunkProcessor::windowSpan(std::int64_t chunkStart, std::int64_t chunkSamples,
                                                      std::int64_t warmupSamples, std::int64_t speechEndSamples) const {
    const std::int64_t total = totalSamples_;
    // The prefix is taken out of the window's length, so a longer prefix moves the end forward in
    // time by less. At least one frame after chunkStart is kept.
    std::int64_t endCandidate = chunkStart + std::max(frameSamples, chunkSamples - warmupSamples);
    const std::int64_t speechCap = std::min(speechEndSamples, total);
    const std::int64_t remaining = speechCap - chunkStart;

    std::int64_t prefix = warmupSamples;
    if (endCandidate >= total && chunkStart > 0 && remaining > 0) {
        // The last window reaches back to fill the nominal length again, in
        // whole frames and never before the first sample.
        const std::int64_t fill = (chunkSamples - remaining) / frameSamples * frameSamples;
        // In frames: a window of 100 that starts at 500, with speech and recording both ending at
        // 530, has a fill of 70 and reads 430 to 530. Rounding the fill down keeps endCandidate
        // from falling before the end of speech.
        if (fill > 0) {
            prefix = std::max(warmupSamples, std::min(fill, chunkStart / frameSamples * frameSamples));
            endCandidate = chunkStart + std::max(frameSamples, chunkSamples - prefix);
        }
    }
    // Only a window that reaches the end of the recording is cut at the end
    // of speech.
    const std::int64_t end = endCandidate < total ? endCandidate : speechCap;
    return {prefix, chunkStart - prefix, end, endCandidate, endCandidate >= total};
}

std::vector<DecodedToken> ChunkProcessor::decodeOneChunk(std::int64_t chunkStart, std::int64_t,
                                                         std::int64_t chunkSamples, std::int64_t warmupSamples,
                                                         std::int64_t speechEndSamples, const ChunkWorkerPool& workers,
                                                         std::size_t worker, int decoderLayers,
                                                         std::int64_t maxModelSamples, std::optional<Language> language,
                                                         const std::stop_token& stopToken) const {
    const WindowSpan span = windowSpan(chunkStart, chunkSamples, warmupSamples, speechEndSamples);
    // Speech may end at or before this start, which leaves nothing to decode.
    if (chunkStart >= span.end) return {};

    const std::int64_t count = span.count();
    // The buffer is padded with silence up to maxModelSamples, while count still tells the worker
    // how many samples were read.
    std::vector<float> samples(static_cast<std::size_t>(std::max(count, maxModelSamples)), 0.0f);
    sampleSource_->copySamples(samples.data(), span.readStart, count);
    // Created anew for each call, so no decoder state carries over from another window.
    TdtDecoderState state(decoderLayers);

    const bool hasPrefix = span.prefix > 0;
    const AsrManager::InferenceResult result = workers.executeMLInferenceWithTimings(
        worker, samples, count, span.actualAudioFrames(), state, 0, span.isLastChunk, span.globalFrameOffset(),
        language, span.emitTokensAfterGlobalFrame(), hasPrefix ? std::optional<std::int64_t>(0) : std::nullopt,
        stopToken);

    return windowTokens(result.hypothesis, result.encoderSequenceLength);
}

} // namespace korvane
