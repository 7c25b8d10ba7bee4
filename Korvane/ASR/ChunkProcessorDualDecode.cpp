// The dual-decode road of long audio: window 0, a probe of the next few
// windows along three plans of window starts, one plan kept for the rest,
// and the seam merge of the windows.

#include "Korvane/ASR/AsrManager.h"
#include "Korvane/ASR/ChunkProcessor.h"
#include "Korvane/ASR/ChunkProcessorFrames.h"
#include "Korvane/ASR/ChunkWorkerPool.h"
#include "Korvane/ASR/DualDecodeArbitration.h"
#include "Korvane/Shared/CancellationError.h"

#include <algorithm>
#include <stdexcept>

namespace korvane {

using chunkframes::frameSamples;

namespace {

using Arbitration = DualDecodeArbitration;

// Builds three lists of window starts, decodes window 0 from plan A, then decodes the next few
// windows under each plan and lets the collected tallies decide between them. The winning plan's
// probe tokens join `windows`, the rest of that plan is decoded in index order, and neighbouring
// windows are folded into one token list for longAudioResult. Entry i of `windows` has to be
// window i, because window reports and seam spans look up the same index in the chosen plan.
constexpr std::int64_t chunkSamples = ChunkProcessor::dualDecodeChunkSamples;
// Converted to samples so that it can be compared directly with window starts, which are sample
// positions too.
constexpr std::int64_t warmupSamplesLimit = Arbitration::warmupPrefixFrames * frameSamples;

// Cancellation leaves by exception, so no partial result is returned. It is polled before each
// probe step and each later window; decodeOneChunk receives the same stop token.
void throwIfCancelled(const std::stop_token& stopToken) {
    if (stopToken.stop_requested()) throw CancellationError();
}

// The sort is stable, so tokens that share a timestamp keep the order the merge gave them.
void sortByTimestamp(std::vector<DecodedToken>& tokens) {
    if (tokens.size() < 2) return;
    std::stable_sort(tokens.begin(), tokens.end(),
                     [](const DecodedToken& a, const DecodedToken& b) { return a.timestamp < b.timestamp; });
}

std::vector<std::int64_t> tokenIds(const std::vector<DecodedToken>& tokens) {
    std::vector<std::int64_t> ids;
    ids.reserve(tokens.size());
    for (const DecodedToken& token : tokens) ids.push_back(token.token);
    return ids;
}

} // namespace

// Plans A and B differ only in the third argument of silenceAlignedChunkStarts, while C uses the
// stride alone. All three share one chunk length and stride, which keeps their windows comparable
// index by index.
ASRResult ChunkProcessor::processWithDualDecodeArbitration(AsrManager& recognizer, const ChunkWorkerPool& workers,
                                                           int decoderLayers, std::int64_t maxModelSamples,
                                                           std::optional<AsrModelVersion>, Clock::time_point startTime,
                                                           const ProgressHandler& progressHandler,
                                                           std::optional<Language> language,
                                                           std::stop_token stopToken) const {
    const std::int64_t stride = strideSamples(chunkSamples);
    const std::int64_t speechEnd = speechEndSamples();
    DualDecodePlans plans;
    plans.a = silenceAlignedChunkStarts(chunkSamples, stride, false, false);
    plans.b = silenceAlignedChunkStarts(chunkSamples, stride, true, false);
    plans.c = regularChunkStarts(stride);
    return processWithDualDecodePlans(recognizer, workers, plans, speechEnd, decoderLayers, maxModelSamples, startTime,
                                      progressHandler, language, std::move(stopToken));
}

// Plan A must hold at least one window, since window 0 is read from it unconditionally. Plans B
// and C may be shorter or longer than A, so they are indexed only after a size check.
ASRResult ChunkProcessor::processWithDualDecodePlans(
    AsrManager& recognizer, const ChunkWorkerPool& workers, const DualDecodePlans& plans, std::int64_t speechEnd,
    int decoderLayers, std::int64_t maxModelSamples, Clock::time_point startTime,
    const ProgressHandler& progressHandler, std::optional<Language> language, std::stop_token stopToken) const {
    if (plans.a.empty()) throw std::invalid_argument("the dual-decode road needs at least one window in plan A");
    const AppLogger logger("ChunkProcessor");
    const auto& planA = plans.a;
    const auto& planB = plans.b;
    const auto& planC = plans.c;
    // Plan A's window count is the reference of the probe and of progress.
    const auto n = static_cast<std::int64_t>(planA.size());

    const auto decode = [&](std::int64_t index, std::int64_t start, std::int64_t warmup) {
        return decodeOneChunk(start, index, chunkSamples, warmup, speechEnd, workers, 0, decoderLayers, maxModelSamples,
                              language, stopToken);
    };
    // The cap matters when the chosen plan has more windows than plan A: with n = 4, index 5 would
    // give 6/4 = 1.5 and is reported as 1.0.
    const auto reportProgress = [&](std::int64_t through) {
        if (progressHandler) progressHandler(std::min(1.0, static_cast<double>(through + 1) / static_cast<double>(n)));
    };

    std::vector<std::vector<DecodedToken>> windows;
    windows.reserve(static_cast<std::size_t>(n));
    windows.push_back(decode(0, planA[0].start, 0));
    reportProgress(0);

    // The probe: each window after window 0, up to the limit, along all
    // three plans. B and C reuse A's tokens wherever they would read the
    // same span.
    const std::int64_t probeCount = std::min(n - 1, Arbitration::probeWindowLimit);
    Arbitration::ProbeTally tallyA;
    Arbitration::ProbeTally tallyB;
    Arbitration::ProbeTally tallyC;
    // With a single window in plan A, probeCount is 0: this loop is skipped, the tallies stay
    // empty and only window 0 has been decoded.
    for (std::int64_t i = 1; i <= probeCount; ++i) {
        throwIfCancelled(stopToken);
        const auto at = static_cast<std::size_t>(i);
        const std::int64_t startA = planA[at].start;
        std::vector<DecodedToken> tokensA = decode(i, startA, 0);

        // Starting from a copy of A's tokens also covers an index past the end of plan B, so every
        // tally receives one entry per probe step.
        std::vector<DecodedToken> tokensB = tokensA;
        if (at < planB.size()) {
            const std::int64_t startB = planB[at].start;
            // Capping the prefix at startB keeps the read from reaching before sample 0.
            const std::int64_t warmup = planB[at].useWarmupPrefix ? std::min(warmupSamplesLimit, startB) : 0;
            // An equal start is not enough to reuse A's tokens: a non-zero prefix makes the window
            // read earlier audio.
            if (startB != startA || warmup != 0) tokensB = decode(i, startB, warmup);
        }
        std::vector<DecodedToken> tokensC = tokensA;
        if (at < planC.size() && planC[at].start != startA) tokensC = decode(i, planC[at].start, 0);

        // The moves come last because tokensB and tokensC may have been copied from tokensA above.
        tallyA.add(std::move(tokensA));
        tallyB.add(std::move(tokensB));
        tallyC.add(std::move(tokensC));
    }

    const Arbitration::ProbeStatistics statistics =
        Arbitration::statistics(tallyA, tallyB, tallyC, Arbitration::agreementToleranceFrames(overlapSeconds_));
    const Arbitration::Choice choice = Arbitration::choose(statistics);
    logger.debug(Arbitration::probeLogLine(statistics, choice));

    const Arbitration::ProbeTally& chosenTally = choice == Arbitration::Choice::c   ? tallyC
                                                 : choice == Arbitration::Choice::b ? tallyB
                                                                                    : tallyA;
    // Window 0 is already in place, so these entries must follow as windows 1 to probeCount, in
    // probe order.
    for (const auto& tokens : chosenTally.windows) windows.push_back(tokens);
    if (probeCount > 0) reportProgress(probeCount);

    const std::vector<ChunkStartDecision>& chosenPlan = choice == Arbitration::Choice::c   ? planC
                                                        : choice == Arbitration::Choice::b ? planB
                                                                                           : planA;
    const bool warmupAllowed = choice == Arbitration::Choice::b;
    const auto chosenCount = static_cast<std::int64_t>(chosenPlan.size());
    // The chosen plan can be shorter than the probe. With probeCount = 3 and two chosen starts,
    // four windows exist, the last two holding tokens copied from plan A.
    const std::int64_t windowCount = std::max(probeCount + 1, chosenCount);

    // Must give the same prefix the probe used for plan B, or the reported spans would not match
    // the audio that was read. Callers keep the index below chosenCount.
    const auto chosenWarmup = [&](std::int64_t index) -> std::int64_t {
        const ChunkStartDecision& decision = chosenPlan[static_cast<std::size_t>(index)];
        if (!warmupAllowed || index == 0 || !decision.useWarmupPrefix) return 0;
        return std::min(warmupSamplesLimit, decision.start);
    };
    const auto chosenSpan = [&](std::int64_t index) -> std::optional<WindowSpan> {
        if (index >= chosenCount) return std::nullopt;
        return windowSpan(chosenPlan[static_cast<std::size_t>(index)].start, chunkSamples, chosenWarmup(index),
                          speechEnd);
    };
    // Integer division rounds both edges down to whole encoder frames.
    const auto chosenWindow = [&](std::int64_t index) -> std::optional<WindowFrames> {
        const auto span = chosenSpan(index);
        if (!span) return std::nullopt;
        return WindowFrames{span->readStart / frameSamples, span->end / frameSamples};
    };
    // A window past the end of the chosen plan holds plan A's tokens, so plan A's span is reported
    // for it.
    const auto reportWindow = [&](std::int64_t index) {
        auto span = chosenSpan(index);
        if (!span)
            span =
                windowSpan(planA[static_cast<std::size_t>(std::min(index, n - 1))].start, chunkSamples, 0, speechEnd);
        recognizer.reportWindowUnlocked(index, windowCount, span->readStart / frameSamples, span->end / frameSamples,
                                        tokenIds(windows[static_cast<std::size_t>(index)]));
    };

    // Reports wait until the choice is made, because the tokens, the spans and windowCount all
    // depend on it.
    for (std::int64_t index = 0; index <= probeCount; ++index) reportWindow(index);

    for (std::int64_t index = probeCount + 1; index < chosenCount; ++index) {
        throwIfCancelled(stopToken);
        // The push has to precede reportWindow, which reads windows[index].
        windows.push_back(decode(index, chosenPlan[static_cast<std::size_t>(index)].start, chosenWarmup(index)));
        // Progress stays counted against plan A's windows.
        reportProgress(index);
        reportWindow(index);
    }

    std::vector<DecodedToken> merged = windows.front();
    if (windows.size() >= 2) {
        const TokenVocabulary& vocabulary = recognizer.vocabulary_;
        const std::optional<TokenIdSet> spliceSafe = spliceSafeTokenIds(vocabulary);
        const std::optional<CaseVariantIds> caseIds = caseVariantCanonicalIds(vocabulary);
        // A left fold: before step i, `merged` covers windows 0 to i, and the step adds window i +
        // 1. Three windows take two merges.
        for (std::size_t i = 0; i + 1 < windows.size(); ++i) {
            std::optional<SeamWindows> seam;
            if (recognizer.config_.seamTimingRealignment) {
                const auto left = chosenWindow(static_cast<std::int64_t>(i));
                const auto right = chosenWindow(static_cast<std::int64_t>(i) + 1);
                // A seam needs both spans; if either window lies past the end of the chosen plan,
                // the merge runs without one.
                if (left && right) seam = SeamWindows{*left, *right};
            }
            merged = mergeChunks(merged, windows[i + 1], spliceSafe, caseIds, seam);
        }
        // Sorting first lets the duplicate collapse see the tokens in time order.
        sortByTimestamp(merged);
        merged = collapseSeamWordDuplicates(merged, vocabulary);
    } else {
        sortByTimestamp(merged);
    }
    const double processingTime = std::chrono::duration<double>(Clock::now() - startTime).count();
    return longAudioResult(recognizer, merged, processingTime);
}

} // namespace korvane
