// Per-window transcription for streaming recognition: one window decoded
// against the caller's accumulated tokens, with a decoder restart before the
// open word, seam reconciliation and duplicate removal.

#include "Korvane/ASR/AsrManager.h"
#include "Korvane/ASR/AsrManagerTuning.h"

#include <algorithm>
#include <cstdlib>
#include <string>

namespace korvane {

using asrtuning::japaneseStabilityMarginFrames;

namespace {

// A restarted window emits from this many frames before the cut token.
constexpr std::int64_t emissionLeadFrames = 5;
// With the old tail at frame 100, a window whose last token lies at 105 or earlier counts as
// hardly reaching past it.
constexpr std::int64_t japaneseExtensionMarginFrames = 5;
constexpr std::int64_t reemissionToleranceFrames = 10;
constexpr std::int64_t seamJitterFrames = 5;
constexpr std::int64_t seamToleranceFrames = 10;
constexpr std::int64_t duplicateMaxOverlap = 12;
constexpr std::int64_t duplicateToleranceAfterRestart = 10;
// Duplicate matching accepts a wider frame distance when the window was decoded without a restart.
constexpr std::int64_t duplicateToleranceWithoutRestart = 25;

// Scans the whole list rather than taking its last entry, so the frames need not be sorted. An
// empty list gives 0.
std::int64_t largest(const std::vector<std::int64_t>& values) {
    return values.empty() ? 0 : *std::max_element(values.begin(), values.end());
}

// Clamps the count at both ends: a negative one drops nothing and one past the end empties the
// list. Parallel lists of unequal length can therefore be trimmed with the same count.
template <class T>
void dropFront(std::vector<T>& values, std::int64_t n) {
    const auto drop = std::min<std::size_t>(values.size(), static_cast<std::size_t>(std::max<std::int64_t>(0, n)));
    values.erase(values.begin(), values.begin() + static_cast<std::ptrdiff_t>(drop));
}

// Only ever shortens; the minimum stops resize from padding the list with default values.
template <class T>
void keepFirst(std::vector<T>& values, std::int64_t n) {
    values.resize(std::min<std::size_t>(values.size(), static_cast<std::size_t>(std::max<std::int64_t>(0, n))));
}

// Converts frames counted from the window start to the caller's time line: frame 12 at offset 200
// becomes 212.
std::vector<std::int64_t> offsetBy(const std::vector<std::int64_t>& frames, std::int64_t offset) {
    std::vector<std::int64_t> shifted;
    shifted.reserve(frames.size());
    for (std::int64_t frame : frames) shifted.push_back(frame + offset);
    return shifted;
}

} // namespace

// Gives one string per id, empty for an unknown id, so that an index found in the pieces is also
// valid in the token list.
std::vector<std::string> AsrManager::pieces(std::span<const std::int64_t> tokenIds) const {
    std::vector<std::string> found;
    found.reserve(tokenIds.size());
    for (std::int64_t id : tokenIds) {
        const std::string* text = piece(id);
        found.push_back(text != nullptr ? *text : std::string());
    }
    return found;
}

std::int64_t AsrManager::stableStreamingTokenCount(const std::vector<std::int64_t>& tokens,
                                                   const std::vector<std::int64_t>& timestamps) const {
    std::lock_guard lock(mutex_);
    return stableStreamingTokenCountUnlocked(tokens, timestamps);
}

std::int64_t AsrManager::stableStreamingTokenCountUnlocked(const std::vector<std::int64_t>& tokens,
                                                           const std::vector<std::int64_t>& timestamps) const {
    // The version stays empty while no models are loaded, and stableTokenCount is then called
    // without one.
    const std::optional<AsrModelVersion> version =
        asrModels_ ? std::optional<AsrModelVersion>(asrModels_->version()) : std::nullopt;
    return stableTokenCount(pieces(tokens), timestamps, version);
}

// Returns the text of the tokens after the stable prefix. The prefix is judged without timestamps,
// and a single lock covers both steps, hence the Unlocked calls.
std::string AsrManager::trailingWordText(const std::vector<std::int64_t>& tokens) const {
    std::lock_guard lock(mutex_);
    const std::int64_t stable = stableStreamingTokenCountUnlocked(tokens, {});
    return convertTokensToTextUnlocked(std::vector<std::int64_t>(tokens.begin() + stable, tokens.end()));
}

// Decodes one window and returns only the tokens it adds. previousTokenTimestamps are on the
// caller's time line, while decoded and returned timestamps count from the window start, so
// globalFrameOffset is added before the two are compared. The caller's token lists are left
// untouched; droppedPreviousTokens says how many trailing previous tokens were given up. On a
// restart decoderState is replaced through the reference.
AsrManager::ChunkTranscription AsrManager::transcribeChunk(
    std::vector<float> samples, TdtDecoderState& decoderState, const std::vector<std::int64_t>& previousTokens,
    const std::optional<std::vector<std::int64_t>>& previousTokenTimestamps, std::int64_t globalFrameOffset,
    bool isLastChunk, std::optional<Language> language, std::int64_t stableTokenFloor,
    std::int64_t previousWindowTokenStart, std::stop_token stopToken) {
    std::lock_guard lock(mutex_);
    const auto n = static_cast<std::int64_t>(previousTokens.size());
    const std::int64_t g = globalFrameOffset;
    const bool japanese = asrModels_ && asrModels_->version() == AsrModelVersion::tdtJa;

    // Only the first window may be padded to whole frames; later windows keep
    // their length so their frames stay on the caller's time line.
    FrameAlignedAudio window = frameAlignedAudio(std::move(samples), n == 0);
    // Short windows are filled with silence up to the model's input size. The length before this
    // padding is passed on separately as frameAlignedLength. Longer windows are not cut.
    if (static_cast<std::int64_t>(window.samples.size()) < ASRConstants::maxModelSamples)
        window.samples.resize(ASRConstants::maxModelSamples, 0.0f);

    // Restart: with the previous frames known, the window decodes the open
    // word again from a fresh state rather than continuing mid-word.
    const bool restart = n > 0 && previousTokenTimestamps.has_value();
    // Index of the first previous token to be decoded again. It stays empty when no such point is
    // found, and the seam stage below is then skipped.
    std::optional<std::int64_t> cut;
    std::optional<std::int64_t> emissionStart;
    if (restart) {
        const std::vector<std::int64_t>& frames = *previousTokenTimestamps;
        std::int64_t anchor = largest(frames);
        // The cut indexes frames by token position, which holds only if both lists have the same
        // length. Otherwise the anchor remains the latest known frame.
        if (static_cast<std::int64_t>(frames.size()) == n) {
            if (japanese) {
                // Takes the later of two limits: one margin back from the last emitted frame, and
                // one margin into this window.
                const std::int64_t threshold =
                    std::max(anchor - japaneseStabilityMarginFrames, g + japaneseStabilityMarginFrames);
                const auto first = std::find_if(frames.begin(), frames.end(),
                                                [threshold](std::int64_t frame) { return frame >= threshold; });
                // A match on the very first token gives no cut, because nothing would remain in
                // front of it.
                if (first != frames.end() && first != frames.begin()) {
                    // The cut may not reach into tokens already declared stable or into those
                    // before previousWindowTokenStart.
                    const std::int64_t k =
                        std::max({static_cast<std::int64_t>(first - frames.begin()), stableTokenFloor,
                                  previousWindowTokenStart});
                    if (k < n) cut = k;
                }
            } else if (const auto t = trailingWordStartIndex(pieces(previousTokens))) {
                // With 10 previous tokens, an open word starting at 7 and a floor of 8, the cut is
                // 8. A floor of 10 leaves nothing to decode again, so there is no cut.
                const std::int64_t k = std::max(*t, stableTokenFloor);
                if (k < n) cut = k;
            }
            if (cut) anchor = frames[static_cast<std::size_t>(*cut)];
        }
        // Converts the anchor to a window frame and steps back by the lead: anchor 230 at offset
        // 200 gives 30 - 5 = 25. Anchors near or before the window start give 0.
        emissionStart = std::max<std::int64_t>(0, anchor - g - emissionLeadFrames);
        decoderState = TdtDecoderState::make(decoderLayerCountUnlocked());
    }

    const InferenceResult decoded = inferWithEmptyDecodeRecovery(
        window.samples, window.frameAlignedLength, std::nullopt, decoderState, 0, isLastChunk, 0, language,
        emissionStart, restart ? std::optional<std::int64_t>(0) : std::nullopt, std::move(stopToken));
    const TdtHypothesis& hypothesis = decoded.hypothesis;
    std::vector<std::int64_t> tokens = hypothesis.ySequence;
    std::vector<std::int64_t> timestamps = hypothesis.timestamps;
    std::vector<float> confidences = hypothesis.tokenConfidences;
    // Ids, timestamps and confidences are shortened together so that they stay matched by index.
    auto dropCurrent = [&](std::int64_t count) {
        dropFront(tokens, count);
        dropFront(timestamps, count);
        dropFront(confidences, count);
    };

    // Working copies that get trimmed for the duplicate check. previousTokens itself stays whole,
    // since the cut and the word start are indexes into it.
    std::vector<std::int64_t> kept = previousTokens;
    std::optional<std::vector<std::int64_t>> keptFrames = previousTokenTimestamps;
    std::int64_t droppedPreviousTokens = 0;
    auto logSeam = [&](std::int64_t previousDropped, std::int64_t currentDropped) {
        logger_.debug("Window seam: dropped " + std::to_string(previousDropped) + " trailing previous token(s), " +
                      std::to_string(currentDropped) + " leading current token(s)");
    };

    // A cut exists only on a restart, which requires previous timestamps, so keptFrames can be
    // dereferenced throughout the seam stage.
    const bool seamStage = restart && cut.has_value();
    if (seamStage && japanese) {
        if (!tokens.empty()) {
            const std::int64_t lastPrevious = largest(*keptFrames);
            const std::vector<std::int64_t> absolute = offsetBy(timestamps, g);
            const std::int64_t firstCurrent = absolute.front();
            const std::int64_t lastCurrent = largest(absolute);
            // If the new tokens all start after the old tail, the two do not overlap in time and
            // both are kept.
            if (lastPrevious >= firstCurrent) {
                if (lastCurrent <= lastPrevious + japaneseExtensionMarginFrames) {
                    // The window hardly reaches past the old tail: keep the
                    // old tokens and take only what is new.
                    const auto firstNew = std::find_if(absolute.begin(), absolute.end(),
                                                       [&](std::int64_t frame) { return frame > lastPrevious; });
                    // With the old tail at 100 and new frames 98, 101 and 104, only the first
                    // token is dropped. If no frame lies past the tail, the whole window is
                    // dropped.
                    const auto repeated = static_cast<std::int64_t>(firstNew - absolute.begin());
                    if (repeated > 0) {
                        dropCurrent(repeated);
                        logSeam(0, repeated);
                    }
                } else {
                    // The window reaches clearly further, so its decoding replaces everything from
                    // the cut on: 20 previous tokens cut at 15 give up 5.
                    droppedPreviousTokens = n - *cut;
                    keepFirst(kept, *cut);
                    keepFirst(*keptFrames, *cut);
                    logSeam(droppedPreviousTokens, 0);
                }
            }
        }
    } else if (seamStage) {
        const std::int64_t k = *cut;
        const std::vector<std::string> previousPieces = pieces(previousTokens);
        // The open word can start before the cut when stableTokenFloor moved the cut to the right;
        // without a word start, t equals k and the check below is skipped.
        const std::int64_t t = trailingWordStartIndex(previousPieces).value_or(k);
        const std::vector<std::int64_t>& frames = *previousTokenTimestamps;
        if (t < k && k <= n && static_cast<std::int64_t>(frames.size()) == n && tokens.size() == timestamps.size()) {
            // The decoder emitted again the part of the open word before the
            // cut, where the old copy stays.
            const std::int64_t r = k - t;
            // All r tokens must reappear in order, each within the tolerance of its old frame.
            // With t = 7 and k = 9, the first two new tokens are compared with old tokens 7 and 8;
            // a partial match drops nothing.
            bool reemitted = static_cast<std::int64_t>(tokens.size()) >= r;
            for (std::int64_t i = 0; reemitted && i < r; ++i) {
                const auto at = static_cast<std::size_t>(i);
                const auto old = static_cast<std::size_t>(t + i);
                reemitted = tokens[at] == previousTokens[old] &&
                            std::abs(timestamps[at] + g - frames[old]) <= reemissionToleranceFrames;
            }
            if (reemitted) dropCurrent(r);
        }

        // Computed after the possible drop above, so these frames line up with the tokens that are
        // left.
        const std::vector<std::int64_t> absolute = offsetBy(timestamps, g);
        const SeamReconciliation seam = reconcileFinalWindowSeam(
            previousTokens, frames, k, tokens, absolute, pieces(tokens), previousPieces,
            pieces(hypothesis.suppressedTokens), offsetBy(hypothesis.suppressedTimestamps, g), stableTokenFloor,
            seamJitterFrames, seamToleranceFrames);
        dropCurrent(seam.droppedCurrent);
        droppedPreviousTokens = seam.droppedPrevious;
        // The kept part never extends past the cut and shrinks further if the seam gave up more:
        // with n = 20 and k = 15, dropping 7 keeps 13, while dropping 2 still keeps 15.
        const std::int64_t keep = std::min(k, n - seam.droppedPrevious);
        keepFirst(kept, keep);
        keepFirst(*keptFrames, keep);
        if (seam.droppedPrevious > 0 || seam.droppedCurrent > 0) logSeam(seam.droppedPrevious, seam.droppedCurrent);
    }

    // Built after the seam stage, so its length matches the trimmed tokens. Without previous
    // frames neither side gets timestamps, and duplicates are matched by id alone.
    std::optional<std::vector<std::int64_t>> absoluteCurrent;
    if (keptFrames) absoluteCurrent = offsetBy(timestamps, g);
    const DuplicateRemoval deduplicated = removeDuplicateTokenSequence(
        kept, tokens, duplicateMaxOverlap,
        keptFrames ? std::optional<std::span<const std::int64_t>>(*keptFrames) : std::nullopt,
        absoluteCurrent ? std::optional<std::span<const std::int64_t>>(*absoluteCurrent) : std::nullopt,
        restart ? duplicateToleranceAfterRestart : duplicateToleranceWithoutRestart,
        std::optional<std::set<int>>(punctuationTokenIds_));
    tokens = deduplicated.deduped;
    // deduped already lacks the removed tokens; the other two lists are shortened by the same
    // count to match it again.
    dropFront(timestamps, deduplicated.removedCount);
    dropFront(confidences, deduplicated.removedCount);

    // The Japanese model sometimes emits the last kept token again a frame
    // or two later, with no word mark to tell the copy apart.
    if (seamStage && japanese && deduplicated.removedCount == 0 && !tokens.empty() && !timestamps.empty() &&
        isUnspacedJitterCopy(kept, *keptFrames, tokens.front(), timestamps.front() + g, seamJitterFrames,
                             seamToleranceFrames))
        dropCurrent(1);

    // The timestamps are still relative to the window.
    return ChunkTranscription{std::move(tokens), std::move(timestamps), std::move(confidences),
                              decoded.encoderSequenceLength, droppedPreviousTokens};
}

} // namespace korvane
