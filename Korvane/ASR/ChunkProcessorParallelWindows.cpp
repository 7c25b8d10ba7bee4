// Decoding the planned windows of a long recording at the same time on a
// small pool of recognizers, each window from a fresh decoder state.

#include "Korvane/ASR/ChunkProcessor.h"
#include "Korvane/ASR/ChunkProcessorFrames.h"

#include "Korvane/ASR/ASRError.h"
#include "Korvane/ASR/AsrManager.h"
#include "Korvane/ASR/ChunkWorkerPool.h"
#include "Korvane/Shared/CancellationError.h"
#include "Korvane/Shared/ThrowingTaskGroup.h"
#include "platform/coreml/IntraOpThreads.h"

#include <algorithm>
#include <cmath>
#include <deque>

namespace korvane {

using chunkframes::frameSamples;

std::vector<std::vector<DecodedToken>>
ChunkProcessor::decodeWindows(const std::vector<PlannedWindow>& plan, const ChunkWorkerPool& workers, int decoderLayers,
                              const ProgressHandler& progressHandler, std::optional<Language> language,
                              std::stop_token stopToken, const WindowDecoder& decoder) const {
    AsrManager& caller = workers.member(0);
    const auto windowCount = static_cast<std::int64_t>(plan.size());

    std::vector<std::optional<std::vector<DecodedToken>>> slots(plan.size());
    // A window takes the first free recognizer; a finished one goes to the
    // back, so no recognizer ever has two windows at once.
    std::deque<std::size_t> freeWorkers;
    for (std::size_t worker = 0; worker < workers.size(); ++worker) freeWorkers.push_back(worker);

    // With more kernel threads than recognizers, windows run one after
    // another on this thread and each has all of them; otherwise side by
    // side on the pool, a thread each.
    const auto sharers = static_cast<int>(workers.size());
    const bool oneAfterAnother = platform::coreml::predictionsRunBestOnTheCallersThread(sharers);
    ThrowingTaskGroup<TaskResult> group(stopToken);
    auto take = [&](TaskResult result) {
        const auto slot = static_cast<std::size_t>(result.index);
        freeWorkers.push_back(static_cast<std::size_t>(result.workerIndex));
        std::vector<std::int64_t> ids;
        ids.reserve(result.tokens.size());
        for (const DecodedToken& token : result.tokens) ids.push_back(token.token);
        slots[slot] = std::move(result.tokens);
        const WindowFrames frames = plan[slot].frames();
        caller.reportWindowUnlocked(plan[slot].index, windowCount, frames.decodeStart, frames.end, ids);
    };

    for (std::int64_t i = 0; i < windowCount; ++i) {
        if (stopToken.stop_requested()) throw CancellationError();
        const PlannedWindow& window = plan[static_cast<std::size_t>(i)];
        // Read only now, when a recognizer is about to take it, so that no
        // more than the windows in flight are held in memory.
        const std::int64_t readStart = window.readStart();
        std::vector<float> samples(static_cast<std::size_t>(std::max<std::int64_t>(0, window.audioEnd - readStart)),
                                   0.0f);
        sampleSource_->copySamples(samples.data(), readStart, static_cast<std::int64_t>(samples.size()));

        const std::size_t worker = freeWorkers.front();
        freeWorkers.pop_front();
        WindowJob job{window,  std::move(samples), &workers, worker, decoderLayers, ASRConstants::maxModelSamples,
                      language};
        if (oneAfterAnother) {
            take(TaskResult{i, decoder(job, stopToken), static_cast<std::int64_t>(worker)});
        } else {
            group.addTask([i, worker, sharers, &decoder, job = std::move(job)](std::stop_token token) mutable {
                // The windows in flight share the kernel threads.
                if (sharers > 1) platform::coreml::limitThisThreadToShare(sharers);
                return TaskResult{i, decoder(job, token), static_cast<std::int64_t>(worker)};
            });
        }

        if (progressHandler && !window.isLastChunk) {
            const double fraction = static_cast<double>(window.chunkEnd) / static_cast<double>(totalSamples_);
            progressHandler(std::min(std::max(fraction, 0.0), 1.0));
        }
        if (freeWorkers.empty()) take(*group.next());
    }
    while (group.pendingCount() > 0) {
        if (stopToken.stop_requested()) throw CancellationError();
        take(*group.next());
    }

    std::vector<std::vector<DecodedToken>> lists;
    lists.reserve(slots.size());
    for (auto& slot : slots) lists.push_back(slot ? std::move(*slot) : std::vector<DecodedToken>());
    return lists;
}

std::vector<DecodedToken> ChunkProcessor::decodeWindow(WindowJob& job, std::stop_token stopToken) {
    const PlannedWindow& window = job.window;
    // Every window starts from silence: nothing is carried between windows,
    // so they can run in any order.
    TdtDecoderState state = TdtDecoderState::make(job.decoderLayers);

    // A warm-up prefix is decoded but only listened to: its tokens are
    // withheld and the window's own tokens start at its nominal start.
    std::int64_t decodeStart = window.start;
    std::optional<std::int64_t> emitAfter;
    std::optional<std::int64_t> initialTime;
    if (window.warmupSamples >= 1) {
        decodeStart = window.readStart();
        emitAfter = window.start / frameSamples;
        initialTime = 0;
    }
    if (job.samples.empty()) return {};

    const auto count = static_cast<std::int64_t>(job.samples.size());
    if (count < job.maxModelSamples) job.samples.resize(static_cast<std::size_t>(job.maxModelSamples), 0.0f);
    const auto actualFrames = static_cast<std::int64_t>(
        std::ceil(static_cast<double>(count - window.contextSamples) / static_cast<double>(frameSamples)));

    const AsrManager::InferenceResult decoded = job.workers->executeMLInferenceWithTimings(
        job.workerIndex, job.samples, count, actualFrames, state, window.contextSamples / frameSamples,
        window.isLastChunk, decodeStart / frameSamples, job.language, emitAfter, initialTime, std::move(stopToken));
    return windowTokens(decoded.hypothesis, decoded.encoderSequenceLength);
}

std::vector<DecodedToken> ChunkProcessor::windowTokens(const TdtHypothesis& hypothesis,
                                                       std::int64_t encoderSequenceLength) {
    if (hypothesis.ySequence.empty() || encoderSequenceLength == 0) return {};
    const std::size_t count = hypothesis.ySequence.size();
    if (hypothesis.timestamps.size() != count || hypothesis.tokenConfidences.size() != count)
        throw ASRError::processingFailed("Token, timestamp, and confidence arrays are misaligned");
    const bool durationsKnown = hypothesis.tokenDurations.size() == count;
    std::vector<DecodedToken> tokens;
    tokens.reserve(count);
    for (std::size_t i = 0; i < count; ++i) {
        tokens.push_back({hypothesis.ySequence[i], hypothesis.timestamps[i], hypothesis.tokenConfidences[i],
                          durationsKnown ? hypothesis.tokenDurations[i] : 0});
    }
    return tokens;
}

} // namespace korvane
