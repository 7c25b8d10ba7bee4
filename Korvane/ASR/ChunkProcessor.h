#pragma once

#include "Korvane/ASR/ASRResult.h"
#include "Korvane/ASR/AsrModelVersion.h"
#include "Korvane/ASR/DecodedToken.h"
#include "Korvane/Audio/AudioSampleSource.h"
#include "Korvane/Shared/ASRConstants.h"
#include "Korvane/Shared/AppLogger.h"
#include "Korvane/Shared/Language.h"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <set>
#include <stop_token>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace korvane {

class AsrManager;
class ChunkWorkerPool;
struct TdtHypothesis;

// Recognition of audio longer than one model window: the windows are planned
// here (where they start, how much warm-up or context each reads, where its
// audio ends), decoded separately, and their token lists joined at the seams
// with the word rules below.
//
// A processor is made for one call. It reads its sample source but does not
// own it; the source must outlive it. No operation changes the processor, and
// the operations that read samples pass the source's read errors on.
class ChunkProcessor {
public:
    // Where a window's own audio begins, whether it may decode a warm-up
    // prefix before that, and whether the start was cut at a pause or quiet
    // boundary.
    struct ChunkStartDecision {
        std::int64_t start = 0;
        bool useWarmupPrefix = false;
        bool pauseCut = false;

        bool operator==(const ChunkStartDecision&) const = default;
    };

    // The global encoder frames at which a window's decode begins (warm-up
    // included) and at which its audio ends.
    struct WindowFrames {
        std::int64_t decodeStart = 0;
        std::int64_t end = 0;

        bool operator==(const WindowFrames&) const = default;
    };

    // One window of the plan, in samples. It reads
    // [start - max(warmupSamples, contextSamples), audioEnd).
    struct PlannedWindow {
        std::int64_t index = 0;
        std::int64_t start = 0;
        std::int64_t warmupSamples = 0;
        std::int64_t contextSamples = 0;
        std::int64_t chunkEnd = 0;
        std::int64_t audioEnd = 0;
        bool isLastChunk = false;

        bool operator==(const PlannedWindow&) const = default;

        std::int64_t readStart() const;
        WindowFrames frames() const;
    };

    // The frame windows of the two windows that meet at a seam.
    struct SeamWindows {
        WindowFrames leftWindow;
        WindowFrames rightWindow;

        bool operator==(const SeamWindows&) const = default;
    };

    // Window length, stride, mel context read before a window and the
    // warm-up prefix a window may decode, all in samples.
    struct ChunkLayout {
        std::int64_t chunkSamples = 0;
        std::int64_t strideSamples = 0;
        std::int64_t melContextSamples = 0;
        std::int64_t warmupPrefixSamples = 0;

        bool operator==(const ChunkLayout&) const = default;
    };

    // A word next to a seam gap: its comparable text and the global frame of
    // its first token.
    struct NeighborWord {
        std::string text;
        std::int64_t timestamp = 0;

        bool operator==(const NeighborWord&) const = default;
    };

    // The samples a window decode reads and the frames it is told about.
    struct WindowSpan {
        // Audio ahead of the window start that the model hears but whose
        // tokens are not returned.
        std::int64_t prefix = 0;
        std::int64_t readStart = 0;
        std::int64_t end = 0;
        // Where the window would end were it not cut at the recording's end.
        std::int64_t endCandidate = 0;
        bool isLastChunk = false;

        bool operator==(const WindowSpan&) const = default;

        // Samples read; not positive for an empty window.
        std::int64_t count() const { return end - readStart; }
        // Encoder frames of the samples read, rounded up.
        std::int64_t actualAudioFrames() const;
        bool isEmpty() const { return readStart + prefix >= end; }
        std::int64_t globalFrameOffset() const;
        // The first frame whose tokens are returned; none without a prefix.
        std::optional<std::int64_t> emitTokensAfterGlobalFrame() const;
    };

    // The three plans of window starts the dual-decode road chooses from.
    struct DualDecodePlans {
        // At quiet boundaries.
        std::vector<ChunkStartDecision> a;
        // As A, with a warm-up prefix where speech sits at a start.
        std::vector<ChunkStartDecision> b;
        // The regular grid.
        std::vector<ChunkStartDecision> c;
    };

    using Clock = std::chrono::steady_clock;
    // Takes fractions from 0 to 1; an empty function reports nothing.
    using ProgressHandler = std::function<void(double)>;

    // Window length of every window of the dual-decode road (187 frames).
    static constexpr std::int64_t dualDecodeChunkSamples = 239360;

    using TokenIdSet = std::unordered_set<std::int64_t>;
    // Token id to the id of its canonical case variant.
    using CaseVariantIds = std::unordered_map<std::int64_t, std::int64_t>;

    // Throws std::invalid_argument unless `overlapSeconds` is finite and not
    // negative.
    ChunkProcessor(const AudioSampleSource& sampleSource, std::int64_t totalSamples, AppLogger logger,
                   double overlapSeconds, std::int64_t melContextSamples, std::int64_t noMelWarmupPrefixFrames);

    const AudioSampleSource& sampleSource() const { return *sampleSource_; }
    std::int64_t totalSamples() const { return totalSamples_; }
    const AppLogger& logger() const { return logger_; }
    double overlapSeconds() const { return overlapSeconds_; }
    std::int64_t melContextSamples() const { return melContextSamples_; }
    std::int64_t noMelWarmupPrefixFrames() const { return noMelWarmupPrefixFrames_; }

    // --- long audio ------------------------------------------------------

    // Recognises the whole recording with `recognizer`'s models and
    // settings. The call runs inside one of the recognizer's operations:
    // the recognizer is reached only through its unlocked helpers. Throws
    // the sample source's read errors, the inference's errors, ASRError,
    // and CancellationError once `stopToken` is triggered.
    ASRResult process(AsrManager& recognizer, Clock::time_point startTime, const ProgressHandler& progressHandler,
                      std::optional<Language> language, std::stop_token stopToken = {}) const;

    // The recognizer and `count` - 1 clones of it; none when `count` is not
    // positive or the recognizer cannot be cloned (it holds no model set).
    std::optional<ChunkWorkerPool> makeWorkerPool(AsrManager& recognizer, std::int64_t count) const;

    // The dual-decode road: windows decoded strictly one after another on
    // the pool's first member, the probe windows along three plans, one plan
    // kept for the rest, the windows merged at their seams. `recognizer`
    // provides the settings, vocabulary and window handler and builds the
    // result. `modelVersion` is not consulted.
    ASRResult processWithDualDecodeArbitration(AsrManager& recognizer, const ChunkWorkerPool& workers,
                                               int decoderLayers, std::int64_t maxModelSamples,
                                               std::optional<AsrModelVersion> modelVersion, Clock::time_point startTime,
                                               const ProgressHandler& progressHandler, std::optional<Language> language,
                                               std::stop_token stopToken = {}) const;

    // The same road over plans already made and a known speech end. Throws
    // std::invalid_argument for an empty plan A.
    ASRResult processWithDualDecodePlans(AsrManager& recognizer, const ChunkWorkerPool& workers,
                                         const DualDecodePlans& plans, std::int64_t speechEndSamples, int decoderLayers,
                                         std::int64_t maxModelSamples, Clock::time_point startTime,
                                         const ProgressHandler& progressHandler, std::optional<Language> language,
                                         std::stop_token stopToken = {}) const;

    // The samples a window starting at `chunkStart` covers: the nominal
    // length less the warm-up, a window that reaches the end of the
    // recording reaching back, in whole frames, to fill the nominal length
    // again and ending at the speech end.
    WindowSpan windowSpan(std::int64_t chunkStart, std::int64_t chunkSamples, std::int64_t warmupSamples,
                          std::int64_t speechEndSamples) const;

    // --- window planning ------------------------------------------------

    ChunkLayout chunkLayout(bool melChunkContext, std::optional<AsrModelVersion> modelVersion) const;

    // The window length less the wanted overlap (at most half the window),
    // both in whole encoder frames, at least one frame.
    std::int64_t strideSamples(std::int64_t chunkSamples) const;

    // The end of the last 1280-sample block, counted back from the end of
    // the audio, whose RMS reaches 0.0005; the whole length when none does.
    std::int64_t speechEndSamples() const;

    // Starts at every multiple of the stride below the total, 0 always
    // included. Throws std::invalid_argument for a stride below 1.
    std::vector<ChunkStartDecision> regularChunkStarts(std::int64_t strideSamples) const;

    // The windows made from the start decisions and the layout. With
    // `trimsTrailingSilence` the last window is pulled back to end near
    // `speechEndSamples` and a window lying wholly after it is dropped; with
    // `hasEncoderLadder` a window whose successor starts at a pause cut ends
    // its audio there. Throws std::invalid_argument for a stride below 1.
    std::vector<PlannedWindow> windowPlan(const std::vector<ChunkStartDecision>& starts, const ChunkLayout& layout,
                                          bool trimsTrailingSilence, std::int64_t speechEndSamples,
                                          bool hasEncoderLadder) const;

    // --- silence-aligned starts -----------------------------------------

    // Window starts moved to quiet boundaries near the nominal ones, or, with
    // `preferLatePause`, cut at the latest pause in each window's last five
    // seconds. Ascending, the first always (0, false, false). Throws
    // std::invalid_argument for a stride below 1.
    std::vector<ChunkStartDecision> silenceAlignedChunkStarts(std::int64_t chunkSamples, std::int64_t strideSamples,
                                                              bool canUseWarmupPrefix, bool preferLatePause) const;

    // The sum of squares of each 1280-sample frame (the last may be shorter),
    // read in batches of 256 frames.
    std::vector<float> frameEnergySums() const;

    // The middle of the latest run of at least three quiet frame boundaries
    // in the last five seconds of the window starting at `previousStart`;
    // reads no samples.
    std::optional<std::int64_t> latestPauseCut(std::int64_t previousStart, std::int64_t chunkSamples,
                                               const std::vector<float>& frameEnergySums) const;

    // --- seam merge -----------------------------------------------------

    // Joins the token lists of two overlapping windows so that the overlap's
    // words appear once, anchored on tokens both windows decoded.
    std::vector<DecodedToken> mergeChunks(const std::vector<DecodedToken>& left, const std::vector<DecodedToken>& right,
                                          const std::optional<TokenIdSet>& spliceSafeTokenIds,
                                          const std::optional<CaseVariantIds>& caseVariantIds,
                                          const std::optional<SeamWindows>& seam) const;

    // Raises each timestamp to at least its predecessor's.
    static std::vector<DecodedToken> enforceMonotonicTimestamps(std::vector<DecodedToken> tokens);

    // --- seam words and splices ---------------------------------------

    // Ids of the pieces at which a token list may be cut without splitting
    // a word; none for an empty vocabulary.
    static std::optional<TokenIdSet> spliceSafeTokenIds(const TokenVocabulary& vocabulary);
    // Non-empty, and a word start or free of anything but punctuation and
    // symbols.
    static bool isSpliceSafePiece(std::string_view piece);
    // Every id whose piece has another case variant, mapped to the variant
    // that is already lower-case (else the smallest id); none when there is
    // no such id.
    static std::optional<CaseVariantIds> caseVariantCanonicalIds(const TokenVocabulary& vocabulary);

    // The list without a word that follows its own case variant within the
    // overlap, as two windows decoding one word at a seam leave it.
    std::vector<DecodedToken> collapseSeamWordDuplicates(const std::vector<DecodedToken>& tokens,
                                                         const TokenVocabulary& vocabulary) const;

    // The pieces' text without word marks, punctuation and symbols, folded to
    // ignore case, diacritics and width; an id without a piece reads "#<id>".
    static std::string comparableWord(const std::vector<std::int64_t>& tokenIds, const TokenVocabulary& vocabulary);

    // The word at `position`, skipping punctuation in the direction of
    // `step` (-1 or +1). Throws std::out_of_range for a position outside the
    // list and std::invalid_argument for another step.
    static NeighborWord neighborWord(const std::vector<DecodedToken>& tokens, std::int64_t position, int step,
                                     const std::optional<TokenIdSet>& spliceSafeTokenIds,
                                     const TokenVocabulary& vocabulary);

    // Whether the median confidence (the upper one for an even count) is at
    // least 0.7.
    static bool isConfidentSplice(const std::vector<DecodedToken>& tokens);

    // The tokens of a re-decoded window that belong in the gap between
    // `gapStartFrame` and `gapEndFrame`, as whole words and without the
    // words on either side of the gap. Tokens beyond the shortest of the
    // id, frame and confidence lists are ignored; missing durations read 0.
    static std::vector<DecodedToken>
    spliceCandidate(const std::vector<std::int64_t>& windowTokens, const std::vector<std::int64_t>& windowTimestamps,
                    const std::vector<float>& windowConfidences, const std::vector<std::int64_t>& windowDurations,
                    std::int64_t gapStartFrame, std::int64_t gapEndFrame, const std::optional<NeighborWord>& leadWord,
                    const NeighborWord& tailWord, const std::optional<TokenIdSet>& spliceSafeTokenIds,
                    const TokenVocabulary& vocabulary);

    // --- windowed transcription ------------------------------------------
    //
    // The pool's recognizers decode at the same time, at most one window or
    // probe each. Everything below runs inside an operation of the caller's
    // recognizer, the pool's first member.

    // The long-audio road without dual-decode arbitration: plans the
    // windows, decodes them on the pool, merges them at their seams, repairs
    // seam gaps and builds the result on `recognizer`. Throws the sample
    // source's read errors, the first window or probe error, and
    // CancellationError once `stopToken` is triggered.
    ASRResult transcribeInWindows(AsrManager& recognizer, const ChunkWorkerPool& workers, int decoderLayers,
                                  bool melChunkContext, std::optional<AsrModelVersion> modelVersion,
                                  Clock::time_point startTime, const ProgressHandler& progressHandler,
                                  std::optional<Language> language, std::stop_token stopToken) const;

    // --- parallel window decoding ---------------------------------------

    // What one window task hands back.
    struct TaskResult {
        std::int64_t index = 0;
        std::vector<DecodedToken> tokens;
        std::int64_t workerIndex = 0;
    };

    // One window as a recognizer of the pool decodes it.
    struct WindowJob {
        PlannedWindow window;
        // From the window's read start to its audio end.
        std::vector<float> samples;
        const ChunkWorkerPool* workers = nullptr;
        std::size_t workerIndex = 0;
        int decoderLayers = 2;
        std::int64_t maxModelSamples = ASRConstants::maxModelSamples;
        std::optional<Language> language;
    };
    using WindowDecoder = std::function<std::vector<DecodedToken>(WindowJob& job, std::stop_token stopToken)>;

    // Decodes the planned windows on the pool, each window read just before
    // it is handed to a free recognizer, and gives their tokens in plan
    // order with global frames. The progress handler hears each window's
    // end as a fraction of the audio when it is submitted (the last window
    // excepted); the caller's window handler hears each window as it
    // finishes. The first error cancels and awaits the windows running and
    // ends the call; no further window is submitted.
    std::vector<std::vector<DecodedToken>> decodeWindows(const std::vector<PlannedWindow>& plan,
                                                         const ChunkWorkerPool& workers, int decoderLayers,
                                                         const ProgressHandler& progressHandler,
                                                         std::optional<Language> language, std::stop_token stopToken,
                                                         const WindowDecoder& decoder = decodeWindow) const;

    // One window from a fresh decoder state, retried under the recovery
    // length policies when it holds speech but decodes to nothing.
    static std::vector<DecodedToken> decodeWindow(WindowJob& job, std::stop_token stopToken);

    // The emitted tokens of a pass, or none when it emitted none or its
    // encoder length is 0. Throws ASRError(processingFailed) when ids,
    // frames and confidences differ in count; missing durations read 0.
    static std::vector<DecodedToken> windowTokens(const TdtHypothesis& hypothesis,
                                                  std::int64_t encoderSequenceLength);

    // --- seam-gap repair ------------------------------------------------

    // One stretch of audio a hole is re-decoded on.
    struct SeamGapPlacement {
        std::int64_t start = 0;
        std::vector<float> audio;
        bool isLastChunk = false;

        bool operator==(const SeamGapPlacement&) const = default;
    };

    // A hole in the merged tokens chosen for re-decoding.
    struct SeamGapProbe {
        std::int64_t gapStartFrame = 0;
        std::int64_t gapEndFrame = 0;
        // None for a hole before the first token.
        std::optional<NeighborWord> leadWord;
        NeighborWord tailWord;
        // In the order they are tried.
        std::vector<SeamGapPlacement> placements;

        bool operator==(const SeamGapProbe&) const = default;
    };

    // What the passes of one repair call share: which holes count, how long
    // a re-decoded stretch may be, how many probes the call may make, and
    // the start frames already probed.
    struct SeamGapScan {
        std::int64_t gapThresholdFrames = 0;
        std::int64_t repairWindowSamples = 0;
        std::int64_t probeBudget = 0;
        bool includesLeadingGap = false;
        std::set<std::int64_t> usedStartFrames;
        std::int64_t probeCount = 0;
    };

    // The RMS above which a 1280-sample block of this recording counts as
    // speech: 0.3 of the upper-quartile block level of the non-silent
    // blocks, within [0.0005, 0.008].
    float adaptiveSpeechRmsThreshold() const;

    // Seconds of whole 1280-sample blocks in [from, to) whose RMS exceeds
    // the threshold.
    double speechLikeSeconds(std::int64_t from, std::int64_t to, float threshold) const;

    // The scan settings of a call. Without a splice-safe set the holes must
    // hold at least 18 frames. The repair window keeps each stretch within
    // the shortest encoder-ladder function.
    SeamGapScan seamGapScan(std::int64_t maxModelSamples, const std::vector<double>& ladderSeconds,
                            double minGapSeconds, bool hasSpliceSafeSet, bool includesLeadingGap) const;

    // One pass over every pair of consecutive tokens: the holes that are
    // long enough, not yet probed, hold enough speech-like audio and end at
    // a word the set allows. Updates the scan's used frames and count.
    std::vector<SeamGapProbe> seamGapProbes(const std::vector<DecodedToken>& tokens, SeamGapScan& scan,
                                            float speechRmsThreshold,
                                            const std::optional<TokenIdSet>& spliceSafeTokenIds,
                                            const TokenVocabulary& vocabulary) const;

    // The stretches a hole is tried on: for a long hole one starting at it
    // and one centred on it, then always the hole padded by 0.8 s each side;
    // for the hole before the first token one from the start of the audio.
    std::vector<SeamGapPlacement> seamGapPlacements(std::int64_t gapStartFrame, std::int64_t gapEndFrame,
                                                    bool isLeadingGap, std::int64_t repairWindowSamples) const;

    // Re-decodes holes in the merged tokens on the pool and splices in the
    // confident words found there, in up to three passes. Throws the sample
    // source's read errors and the first failing re-decode's error.
    std::vector<DecodedToken> repairSeamGaps(const std::vector<DecodedToken>& tokens,
                                             const ChunkWorkerPool& workers, int decoderLayers,
                                             std::int64_t maxModelSamples, const std::vector<double>& ladderSeconds,
                                             double minGapSeconds, float speechRmsThreshold,
                                             const std::optional<TokenIdSet>& spliceSafeTokenIds,
                                             const TokenVocabulary& vocabulary, std::optional<Language> language,
                                             std::stop_token stopToken = {}) const;

    // The first confident splice a probe's placements give, or none.
    static std::vector<DecodedToken> redecodeSeamGap(const SeamGapProbe& probe, const ChunkWorkerPool& workers,
                                                     std::size_t workerIndex, int decoderLayers,
                                                     std::int64_t maxModelSamples,
                                                     const std::optional<TokenIdSet>& spliceSafeTokenIds,
                                                     const TokenVocabulary& vocabulary,
                                                     std::optional<Language> language, std::stop_token stopToken);

    // Whether a piece holds anything but punctuation and symbols.
    static bool pieceHasContent(std::string_view piece);

private:
    // One window read from the sample source and decoded from a fresh
    // decoder state on pool member `worker`; the tokens with frames counted
    // from the start of the recording. Empty, without inference, for a
    // window that starts at or after its end.
    std::vector<DecodedToken> decodeOneChunk(std::int64_t chunkStart, std::int64_t chunkIndex,
                                             std::int64_t chunkSamples, std::int64_t warmupSamples,
                                             std::int64_t speechEndSamples, const ChunkWorkerPool& workers,
                                             std::size_t worker, int decoderLayers, std::int64_t maxModelSamples,
                                             std::optional<Language> language, const std::stop_token& stopToken) const;

    // The result of merged tokens, built on the recognizer: unknown tokens
    // dropped, text, timings and confidence.
    ASRResult longAudioResult(const AsrManager& recognizer, const std::vector<DecodedToken>& tokens,
                              double processingTime) const;

    // One token of an overlap region, with its position in its whole list.
    struct IndexedToken {
        std::int64_t index = 0;
        DecodedToken token;
        double start = 0;
        double end = 0;
    };

    bool shouldUseWarmupPrefix(std::int64_t position) const;
    float boundaryEnergyScore(std::int64_t center, std::int64_t halfWindowSamples) const;
    // Mean square of [begin, end), 0 for an empty range.
    float meanSquare(std::int64_t begin, std::int64_t end) const;

    // Matches are pairs of positions in the two overlap lists, ascending.
    std::vector<DecodedToken> mergeUsingMatches(const std::vector<std::pair<std::int64_t, std::int64_t>>& matches,
                                                const std::vector<IndexedToken>& overlapLeft,
                                                const std::vector<IndexedToken>& overlapRight,
                                                const std::vector<DecodedToken>& left,
                                                const std::vector<DecodedToken>& right,
                                                const std::optional<TokenIdSet>& spliceSafeTokenIds,
                                                const std::optional<SeamWindows>& seam) const;
    static std::optional<std::int64_t> wordInitialIndex(const std::vector<DecodedToken>& tokens, std::int64_t endingAt,
                                                        const TokenIdSet& safeIds);
    static bool popSeamWord(std::vector<DecodedToken>& tokens, const TokenIdSet& safeIds);

    const AudioSampleSource* sampleSource_;
    std::int64_t totalSamples_;
    AppLogger logger_;
    double overlapSeconds_;
    std::int64_t melContextSamples_;
    std::int64_t noMelWarmupPrefixFrames_;
};

} // namespace korvane
