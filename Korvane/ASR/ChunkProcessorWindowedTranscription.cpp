// The windowed road of a long transcription: plan, decode in parallel,
// merge at the seams, repair seam gaps and build one result.

#include "Korvane/ASR/ChunkProcessor.h"

#include "Korvane/ASR/AsrManager.h"
#include "Korvane/ASR/ChunkWorkerPool.h"

#include <chrono>

namespace korvane {

// Plan, lists and merge result share one order: window i of the plan gives list i. With a single
// window there is no seam, so the result only has its timestamps put in order, and the merge,
// duplicate collapse and gap repair are all skipped.
ASRResult ChunkProcessor::transcribeInWindows(AsrManager& recognizer, const ChunkWorkerPool& workers,
                                              int decoderLayers, bool melChunkContext,
                                              std::optional<AsrModelVersion> modelVersion, Clock::time_point startTime,
                                              const ProgressHandler& progressHandler,
                                              std::optional<Language> language, std::stop_token stopToken) const {
    const bool v3Family = modelVersion && isV3Family(*modelVersion);
    const bool japanese = modelVersion == AsrModelVersion::tdtJa;
    const bool hasLadder = !recognizer.encoderLadder_.empty();
    const ChunkLayout layout = chunkLayout(melChunkContext, modelVersion);

    // Without mel context the v3 family starts its windows in pauses, so a
    // window never opens in the middle of a word it cannot hear the start of.
    std::vector<ChunkStartDecision> starts;
    // A layout with a warm-up prefix takes the aligned starts whatever the model or mel setting;
    // without one, only the v3 family without mel context does.
    if ((!melChunkContext && v3Family) || layout.warmupPrefixSamples > 0) {
        starts = silenceAlignedChunkStarts(layout.chunkSamples, layout.strideSamples, layout.warmupPrefixSamples > 0,
                                           hasLadder);
    } else {
        starts = regularChunkStarts(layout.strideSamples);
    }
    // These models hallucinate in long trailing silence; the others do not.
    const bool trimsTrailingSilence = v3Family || japanese;
    // For the remaining models the end of speech is simply the end of the audio, so the plan
    // covers every sample.
    const std::int64_t speechEnd = trimsTrailingSilence ? speechEndSamples() : totalSamples_;
    const std::vector<PlannedWindow> plan = windowPlan(starts, layout, trimsTrailingSilence, speechEnd, hasLadder);

    std::vector<std::vector<DecodedToken>> lists =
        decodeWindows(plan, workers, decoderLayers, progressHandler, language, stopToken);

    // Stays empty when no window was decoded; the result is still built from it.
    std::vector<DecodedToken> merged;
    if (lists.size() == 1) {
        merged = enforceMonotonicTimestamps(std::move(lists.front()));
    } else if (lists.size() > 1) {
        const TokenVocabulary& vocabulary = recognizer.vocabulary_;
        // Japanese passes no token set on, so both the merge and the gap repair must accept an
        // absent one.
        const std::optional<TokenIdSet> spliceSafe =
            japanese ? std::nullopt : spliceSafeTokenIds(vocabulary);
        const std::optional<CaseVariantIds> caseIds = caseVariantCanonicalIds(vocabulary);
        merged = std::move(lists.front());
        // A left fold: the text merged so far is joined with list i. Its right edge comes from
        // window i - 1, hence the frames of plan[i - 1] and plan[i] for the seam. List 0 was moved
        // from above and is not read again.
        for (std::size_t i = 1; i < lists.size(); ++i) {
            std::optional<SeamWindows> seam;
            if (recognizer.config_.seamTimingRealignment) seam = SeamWindows{plan[i - 1].frames(), plan[i].frames()};
            merged = mergeChunks(merged, lists[i], spliceSafe, caseIds, seam);
        }
        merged = collapseSeamWordDuplicates(enforceMonotonicTimestamps(std::move(merged)), vocabulary);

        // A gap lies between two tokens, so fewer than two leave nothing to repair. The speech
        // threshold is worked out only when the repair runs.
        if (merged.size() >= 2 && recognizer.config_.seamGapRepair) {
            const float threshold = adaptiveSpeechRmsThreshold();
            merged = repairSeamGaps(merged, workers, decoderLayers, ASRConstants::maxModelSamples,
                                    recognizer.encoderLadderSecondsUnlocked(),
                                    recognizer.config_.seamGapRepairMinGapSeconds, threshold, spliceSafe, vocabulary,
                                    language, stopToken);
        }
    }
    // Counted from the caller's start time, so work done before this call is included.
    const double processingTime = std::chrono::duration<double>(Clock::now() - startTime).count();
    return longAudioResult(recognizer, merged, processingTime);
}

} // namespace korvane
