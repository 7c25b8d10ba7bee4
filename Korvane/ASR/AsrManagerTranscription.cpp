/*
 * Turns one buffer of samples into text with confidence, token timings and timing figures.
 * transcribeWithState checks the input, then either hands audio longer than one model window to
 * processWithChunkProcessor or runs a single inference on a padded window and builds the result
 * from the filtered tokens. The decoder state belongs to the caller and is passed to inference
 * only on the single-window path; the long path does not receive it.
 */
#include "Korvane/ASR/AsrManager.h"

#include "Korvane/ASR/ASRError.h"
#include "Korvane/ASR/ChunkProcessor.h"
#include "Korvane/Audio/ArrayAudioSampleSource.h"
#include "platform/unicode/UnicodeText.h"

#include <chrono>
#include <utility>

namespace korvane {

namespace {

// Every chunk processor the recognizer builds overlaps its windows by 2 s,
// reads one frame of mel context and no warm-up prefix.
constexpr double chunkOverlapSeconds = 2.0;
constexpr std::int64_t chunkMelContextSamples = 1280;
constexpr std::int64_t chunkNoMelWarmupPrefixFrames = 0;

double secondsSince(AsrManager::Clock::time_point start) {
    return std::chrono::duration<double>(AsrManager::Clock::now() - start).count();
}

} // namespace

ASRResult AsrManager::transcribeWithState(std::vector<float> samples, TdtDecoderState& decoderState,
                                          std::optional<Language> language, std::stop_token stopToken) {
    if (!isAvailableUnlocked()) throw ASRError::notInitialized();
    // The count is read here because both paths below move the vector away, and the result's
    // duration still needs it.
    const auto sampleCount = static_cast<std::int64_t>(samples.size());
    // At a sample rate of 16000 this is 4800 samples; shorter input, including an empty buffer,
    // throws.
    const auto minimumSamples = static_cast<std::int64_t>(0.3 * static_cast<double>(config_.sampleRate));
    if (sampleCount < minimumSamples) throw ASRError::invalidAudioData();
    const Clock::time_point startTime = Clock::now();

    // Audio of exactly maxModelSamples still takes the single-window path.
    if (sampleCount > ASRConstants::maxModelSamples) {
        const ArrayAudioSampleSource source(std::move(samples));
        return processWithChunkProcessor(
            LongAudioJob{source, sampleCount, startTime, progressHandler(), language, std::move(stopToken)});
    }

    FrameAlignedAudio window = frameAlignedAudio(std::move(samples), true);
    // The zero fill gives inference a buffer of constant size, so frameAlignedLength is passed
    // separately from the padded samples.
    window.samples.resize(ASRConstants::maxModelSamples, 0.0f);
    const InferenceResult decoded =
        inferWithEmptyDecodeRecovery(window.samples, window.frameAlignedLength, std::nullopt, decoderState, 0, true, 0,
                                     language, std::nullopt, std::nullopt, std::move(stopToken));
    const double processingTime = secondsSince(startTime);

    const TdtHypothesis& hypothesis = decoded.hypothesis;
    // Text, timings and confidence must all come from these filtered lists, or a timing could
    // refer to a token the text does not have.
    const TokenLists kept = droppingUnknownTokensUnlocked(hypothesis.ySequence, hypothesis.timestamps,
                                                          hypothesis.tokenConfidences, hypothesis.tokenDurations);
    std::string text = convertTokensToTextUnlocked(kept.tokenIds);
    std::vector<TokenTiming> timings =
        createTokenTimingsUnlocked(kept.tokenIds, kept.timestamps, kept.confidences, kept.tokenDurations);
    const bool isEmpty = platform::unicode::trimmingWhitespacesAndNewlines(text).empty();
    const float confidence =
        calculateConfidence(static_cast<std::int64_t>(kept.tokenIds.size()), isEmpty, kept.confidences);

    ASRResult result;
    result.text = std::move(text);
    result.confidence = confidence;
    result.duration = static_cast<double>(sampleCount) / static_cast<double>(config_.sampleRate);
    result.processingTime = processingTime;
    result.tokenTimings = std::move(timings);
    return result;
}

ASRResult AsrManager::processWithChunkProcessor(const LongAudioJob& job) {
    // A road that is set replaces the chunk processor for the whole job.
    if (longAudioRoad_) return longAudioRoad_(*this, job);
    const ChunkProcessor processor(job.sampleSource, job.totalSamples, AppLogger("ChunkProcessor"), chunkOverlapSeconds,
                                   chunkMelContextSamples, chunkNoMelWarmupPrefixFrames);
    return processor.process(*this, job.startTime, job.progressHandler, job.language, job.stopToken);
}

} // namespace korvane
