// The entry of long-audio recognition: the worker pool, the choice of road
// and the result built from the merged tokens.

#include "Korvane/ASR/AsrManager.h"
#include "Korvane/ASR/ChunkProcessor.h"
#include "Korvane/ASR/ChunkWorkerPool.h"
#include "platform/unicode/UnicodeText.h"

#include <algorithm>

namespace korvane {

// Prepares the workers, picks one of two decoding roads and turns merged tokens into the final
// result. A pool that cannot be built is replaced by one made from the recognizer alone, so both
// roads always receive a usable worker set. On the dual-decode road, control comes back through
// longAudioResult, which filters the tokens before deriving text, timings and confidence from
// them.
ASRResult ChunkProcessor::process(AsrManager& recognizer, Clock::time_point startTime,
                                  const ProgressHandler& progressHandler, std::optional<Language> language,
                                  std::stop_token stopToken) const {
    const ASRConfig& config = recognizer.config_;
    // A configured concurrency of zero or less is raised to 1.
    std::optional<ChunkWorkerPool> pool =
        makeWorkerPool(recognizer, std::max<std::int64_t>(1, config.parallelChunkConcurrency));
    const ChunkWorkerPool workers = pool ? std::move(*pool) : ChunkWorkerPool(recognizer);

    const int decoderLayers = recognizer.decoderLayerCountUnlocked();
    const bool melChunkContext = recognizer.melChunkContextUnlocked();
    // Stays empty when no models are present, which rules out the dual-decode road below.
    std::optional<AsrModelVersion> version;
    if (recognizer.asrModels_) version = recognizer.asrModels_->version();

    if (version && isV3Family(*version) && config.dualDecodeArbitration && !melChunkContext)
        return processWithDualDecodeArbitration(recognizer, workers, decoderLayers, ASRConstants::maxModelSamples,
                                                version, startTime, progressHandler, language, std::move(stopToken));

    return transcribeInWindows(recognizer, workers, decoderLayers, melChunkContext, version, startTime,
                               progressHandler, language, std::move(stopToken));
}

// The count includes the recognizer itself, so the loop starts at 1: a count of 4 makes three
// clones, and a count of 1 makes none.
std::optional<ChunkWorkerPool> ChunkProcessor::makeWorkerPool(AsrManager& recognizer, std::int64_t count) const {
    if (count <= 0) return std::nullopt;
    std::vector<std::unique_ptr<AsrManager>> clones;
    for (std::int64_t member = 1; member < count; ++member) {
        std::unique_ptr<AsrManager> clone = recognizer.makeWorkerCloneUnlocked();
        // All or nothing: one failed clone gives up the whole pool, and the clones already made
        // are destroyed on return.
        if (!clone) return std::nullopt;
        clones.push_back(std::move(clone));
    }
    if (count > 1) logger_.debug("ChunkProcessor using worker pool of size " + std::to_string(count));
    return ChunkWorkerPool(recognizer, std::move(clones));
}

// Splits the tokens into four parallel lists in which one index always means one token.
ASRResult ChunkProcessor::longAudioResult(const AsrManager& recognizer, const std::vector<DecodedToken>& tokens,
                                          double processingTime) const {
    std::vector<std::int64_t> ids;
    std::vector<std::int64_t> timestamps;
    std::vector<float> confidences;
    std::vector<std::int64_t> durations;
    for (const DecodedToken& token : tokens) {
        ids.push_back(token.token);
        timestamps.push_back(token.timestamp);
        confidences.push_back(token.confidence);
        durations.push_back(token.duration);
    }
    // Everything below reads the filtered lists, so text, timings and confidence describe the same
    // tokens.
    const AsrManager::TokenLists kept =
        recognizer.droppingUnknownTokensUnlocked(ids, timestamps, confidences, durations);
    std::string text = recognizer.convertTokensToTextUnlocked(kept.tokenIds);
    std::vector<TokenTiming> timings =
        recognizer.createTokenTimingsUnlocked(kept.tokenIds, kept.timestamps, kept.confidences, kept.tokenDurations);
    // Text of nothing but whitespace counts as empty here, though the result keeps it untrimmed.
    const bool isEmpty = platform::unicode::trimmingWhitespacesAndNewlines(text).empty();
    const float confidence =
        recognizer.calculateConfidence(static_cast<std::int64_t>(kept.tokenIds.size()), isEmpty, kept.confidences);

    ASRResult result;
    result.text = std::move(text);
    result.confidence = confidence;
    // The length of the whole audio, not of the recognized speech: 480000 samples at a rate of
    // 16000 give 30.0 seconds. The casts keep the fraction.
    result.duration = static_cast<double>(totalSamples_) / static_cast<double>(recognizer.config_.sampleRate);
    result.processingTime = processingTime;
    result.tokenTimings = std::move(timings);
    return result;
}

} // namespace korvane
