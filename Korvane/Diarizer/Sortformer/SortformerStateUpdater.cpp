/*
 * Checks one model step's predictions and embeddings against the row counts in the state, then
 * moves rows from the chunk through the FIFO into the speaker cache. Frames that leave the FIFO
 * first feed the running silence mean, then join the cache, which is compressed once it exceeds
 * spkcacheLen. Compression fills slots with that mean, so the mean has to be updated first.
 * Embeddings, predictions and length counters must change together, because row offsets are
 * derived from the counters.
 */
#include "Korvane/Diarizer/Sortformer/SortformerStateUpdater.h"

#include "Korvane/Diarizer/Sortformer/SortformerError.h"
#include "Korvane/Diarizer/Sortformer/SpeakerCacheScoring.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <string>

namespace korvane {

namespace {

// The label has to end in its own separator, as the numbers follow directly: 24 needed with 20
// present ends in "24 > 20".
std::string shortfall(const char* what, std::int64_t needed, std::size_t available) {
    return std::string(what) + std::to_string(needed) + " > " + std::to_string(available);
}

// Copies the half-open range from begin to end, counted in floats and not in rows. Nothing is
// checked here, so callers must keep both bounds inside the vector.
std::vector<float> slice(const std::vector<float>& values, std::int64_t begin, std::int64_t end) {
    return {values.begin() + begin, values.begin() + end};
}

} // namespace

SortformerStateUpdater::SortformerStateUpdater(const SortformerConfig& config)
    : logger_("SortformerStateUpdater"), config_(config) {}

StreamingUpdateResult SortformerStateUpdater::streamingUpdate(SortformerStreamingState& state,
                                                              const std::vector<float>& chunk,
                                                              const std::vector<float>& preds, int leftContext,
                                                              int rightContext) const {
    const std::int64_t ns = SortformerConfig::numSpeakers;
    const std::int64_t dims = SortformerConfig::preEncoderDims;
    // Row counts from before this step. The predictions are laid out by them, so the offsets below
    // keep using these copies even after the state's counters have moved on.
    const std::int64_t cacheRows = state.spkcacheLength;
    const std::int64_t fifoRows = state.fifoLength;
    const std::int64_t lc = leftContext;
    const std::int64_t rc = rightContext;
    const auto predCount = static_cast<std::int64_t>(preds.size());

    // The step has scored the waiting FIFO rows again, and the newer values replace the stored
    // ones. With 10 cache rows and 4 FIFO rows they are prediction rows 10 to 13.
    if (fifoRows > 0) {
        const std::int64_t needed = (cacheRows + fifoRows) * ns;
        if (predCount < needed) {
            throw SortformerError::insufficientPredsLength(
                shortfall("Not enough predictions for FIFO in streaming update: ", needed, preds.size()));
        }
        state.fifoPreds = slice(preds, cacheRows * ns, needed);
    }

    // The division drops an incomplete last row. A window of 9 rows with contexts 1 and 2 leaves 6
    // core rows; a window of 3 rows leaves 0, which is accepted and appends nothing.
    const std::int64_t core = static_cast<std::int64_t>(chunk.size()) / dims - lc - rc;
    // A window shorter than its two contexts has no core rows at all; taking
    // it would read before the start of the embeddings.
    const std::int64_t neededEmb = (lc + std::max<std::int64_t>(core, 0)) * dims;
    if (core < 0 || static_cast<std::int64_t>(chunk.size()) < neededEmb) {
        throw SortformerError::insufficientChunkLength(
            shortfall("Not enough chunk embeddings for streaming update: ", core < 0 ? (lc + rc) * dims : neededEmb,
                      chunk.size()));
    }

    // With 10 cache rows, 4 FIFO rows, contexts 1 and 2 and 6 core rows, row 14 is skipped as left
    // context, rows 15 to 20 are confirmed and rows 21 and 22 are tentative.
    const std::int64_t coreStart = (cacheRows + fifoRows + lc) * ns;
    const std::int64_t coreEnd = (cacheRows + fifoRows + lc + core) * ns;
    const std::int64_t tentativeEnd = (cacheRows + fifoRows + lc + core + rc) * ns;
    // The longest range is tested first; the inner test only decides which shortage is reported.
    if (predCount < tentativeEnd) {
        if (predCount < coreEnd) {
            throw SortformerError::insufficientPredsLength(
                shortfall("Not enough predictions for chunk in streaming update: ", coreEnd, preds.size()));
        }
        throw SortformerError::insufficientPredsLength(shortfall(
            "Not enough predictions for tentative predictions in streaming update: ", tentativeEnd, preds.size()));
    }
    StreamingUpdateResult result{slice(preds, coreStart, coreEnd), slice(preds, coreEnd, tentativeEnd),
                                 static_cast<int>(ns)};

    // Only the core rows are stored, so the range stops before the right context, whose
    // predictions are returned as tentative.
    state.fifo.insert(state.fifo.end(), chunk.begin() + lc * dims, chunk.begin() + neededEmb);
    state.fifoLength = static_cast<int>(fifoRows + core);
    // Either branch leaves fifoPreds with one row per FIFO frame, which the joint pops below
    // depend on.
    if (state.fifoPreds) {
        state.fifoPreds->insert(state.fifoPreds->end(), result.confirmed.begin(), result.confirmed.end());
    } else {
        state.fifoPreds = result.confirmed;
    }
    if (state.fifoLength <= config_.fifoLen) {
        return result;
    }

    // Pops at least a full update period, or more if the overflow is larger. With fifoLen 40 and
    // 46 frames waiting, a period of 30 pops 30 and leaves 16, while a period of 3 pops 6 and
    // leaves 40.
    const int popCount =
        std::min(std::max(config_.spkcacheUpdatePeriod, state.fifoLength - config_.fifoLen), state.fifoLength);
    // These are copies because the rows are still needed for the cache after the FIFO has erased
    // them.
    const std::vector<float> poppedEmbs = slice(state.fifo, 0, popCount * dims);
    const std::vector<float> poppedPreds = slice(*state.fifoPreds, 0, popCount * ns);
    // A frame passes here once, on leaving the FIFO, so it cannot be counted twice in the silence
    // mean.
    updateSilenceProfile(state, poppedEmbs, poppedPreds, popCount);

    state.fifo.erase(state.fifo.begin(), state.fifo.begin() + popCount * dims);
    state.fifoPreds->erase(state.fifoPreds->begin(), state.fifoPreds->begin() + popCount * ns);
    state.fifoLength -= popCount;

    state.spkcache.insert(state.spkcache.end(), poppedEmbs.begin(), poppedEmbs.end());
    state.spkcacheLength += popCount;
    // Stored cache predictions must grow row for row with the embeddings. While they are absent,
    // nothing is recorded until the cache first overflows.
    if (state.spkcachePreds) {
        state.spkcachePreds->insert(state.spkcachePreds->end(), poppedPreds.begin(), poppedPreds.end());
    }
    if (state.spkcacheLength <= config_.spkcacheLen) {
        return result;
    }

    if (!state.spkcachePreds) {
        // Until now the cache kept no predictions: the model's view of the
        // cache rows in this very step stands in for them.
        std::vector<float> cachePreds = slice(preds, 0, cacheRows * ns);
        // cacheRows predates the pops, so both parts together give one row for each of the
        // spkcacheLength frames.
        cachePreds.insert(cachePreds.end(), poppedPreds.begin(), poppedPreds.end());
        state.spkcachePreds = std::move(cachePreds);
    }
    compressSpkcache(state);
    return result;
}

// Maps each logit independently, keeping order and size: 0 becomes 0.5, and an empty input gives
// an empty result.
std::vector<float> SortformerStateUpdater::applySigmoid(const std::vector<float>& logits) {
    std::vector<float> probabilities(logits.size());
    for (std::size_t i = 0; i < logits.size(); ++i) {
        probabilities[i] = 1.0f / (1.0f + std::exp(-logits[i]));
    }
    return probabilities;
}

// Folds quiet frames into a running mean without storing them. With a threshold of 0.2, a frame
// whose speaker predictions sum to 0.15 counts as silence and one that sums to 0.2 does not.
void SortformerStateUpdater::updateSilenceProfile(SortformerStreamingState& state, const std::vector<float>& embs,
                                                  const std::vector<float>& preds, int frameCount) const {
    const std::size_t ns = SortformerConfig::numSpeakers;
    const std::size_t dims = SortformerConfig::preEncoderDims;
    for (std::size_t i = 0; i < static_cast<std::size_t>(frameCount); ++i) {
        float sum = 0.0f;
        for (std::size_t s = 0; s < ns && i * ns + s < preds.size(); ++s) {
            sum += preds[i * ns + s];
        }
        // The negated test also skips a NaN sum, which would otherwise be averaged in as silence.
        if (!(sum < config_.silenceThreshold)) {
            continue;
        }
        const auto n = static_cast<float>(state.silenceFrameCount);
        const auto next = static_cast<float>(state.silenceFrameCount + 1);
        // A mean of 2 over 3 frames joined by a value of 6 becomes (2 * 3 + 6) / 4 = 3. The count
        // is raised only after the whole row has used the old one.
        for (std::size_t j = 0; j < dims && j < state.meanSilenceEmbedding.size() && i * dims + j < embs.size(); ++j) {
            state.meanSilenceEmbedding[j] = (state.meanSilenceEmbedding[j] * n + embs[i * dims + j]) / next;
        }
        state.silenceFrameCount += 1;
    }
}

// Rebuilds the cache with exactly spkcacheLen rows. Frames are picked per speaker, so one that
// ranks high for two speakers fills two slots. The result is grouped by speaker, in time order
// within each group, and no longer forms a single timeline.
void SortformerStateUpdater::compressSpkcache(SortformerStreamingState& state) const {
    if (!state.spkcachePreds) {
        return;
    }
    const int ns = SortformerConfig::numSpeakers;
    const std::size_t dims = SortformerConfig::preEncoderDims;
    const int frames = state.spkcacheLength;
    const int capacity = config_.spkcacheLen;
    const int silenceFrames = config_.spkcacheSilFramesPerSpk;
    // This refers to the state's own vector, so the new predictions are built separately and
    // swapped in only after the copying loop.
    const std::vector<float>& cachePreds = *state.spkcachePreds;

    const SpeakerCacheScoring::CompressionBudget budget = SpeakerCacheScoring::compressionBudget(
        capacity, ns, silenceFrames, config_.strongBoostRate, config_.weakBoostRate, config_.minPosScoresRate);
    const int strong = budget.strong;
    const int weak = budget.weak;
    const int minPos = budget.minPos;

    std::vector<float> scores =
        SpeakerCacheScoring::getLogPredScores(cachePreds, frames, ns, config_.predScoreThreshold);
    // Must run before the boosts: it judges scores by their sign, which a boost could flip, and
    // the entries it disables then stay out of the boosts.
    SpeakerCacheScoring::disableLowScores(cachePreds, scores, frames, ns, minPos);
    // Favours the rows appended last. With a capacity of 100 and 130 frames, rows 100 to 129 gain
    // the bonus; disabled entries remain at minus infinity.
    for (std::size_t i = static_cast<std::size_t>(std::max(capacity, 0)) * ns; i < scores.size(); ++i) {
        scores[i] += config_.scoresBoostLatest;
    }
    if (frames > 0) {
        // The weak pass ranks the scores as the strong pass left them, so a frame can collect both
        // boosts.
        if (strong >= 1) {
            SpeakerCacheScoring::boostTopKScores(scores, frames, ns, std::min(strong, frames), 2.0f);
        }
        if (weak >= 1) {
            SpeakerCacheScoring::boostTopKScores(scores, frames, ns, std::min(weak, frames), 1.0f);
        }
    }
    // Infinite scores outrank real frames and thereby reserve silenceFrames slots per speaker. The
    // selection reports these rows as disabled, and they receive the silence mean below.
    scores.insert(scores.end(), static_cast<std::size_t>(silenceFrames) * ns, std::numeric_limits<float>::infinity());

    const SpeakerCacheScoring::TopKSelection selection = SpeakerCacheScoring::getTopKIndices(
        scores, frames + silenceFrames, ns, capacity, silenceFrames, SortformerConfig::maxIndex);

    std::vector<float> embeddings(static_cast<std::size_t>(capacity) * dims, 0.0f);
    // Keep room for the pops until the next compression.
    embeddings.reserve(static_cast<std::size_t>(capacity + std::max(config_.spkcacheUpdatePeriod, 0)) * dims);
    // Slots holding silence keep these zeros, so they show no active speaker at the next
    // compression.
    std::vector<float> predictions(static_cast<std::size_t>(capacity) * ns, 0.0f);
    for (std::size_t j = 0; j < static_cast<std::size_t>(capacity); ++j) {
        if (selection.isDisabled[j]) {
            std::copy_n(state.meanSilenceEmbedding.begin(), std::min(dims, state.meanSilenceEmbedding.size()),
                        embeddings.begin() + static_cast<std::ptrdiff_t>(j * dims));
            continue;
        }
        const auto frame = static_cast<std::size_t>(selection.indices[j]);
        // Keeps the copies within rows the cache really holds; the appended silence rows have no
        // embeddings.
        if (frame >= static_cast<std::size_t>(frames)) {
            continue;
        }
        std::copy_n(state.spkcache.begin() + static_cast<std::ptrdiff_t>(frame * dims), dims,
                    embeddings.begin() + static_cast<std::ptrdiff_t>(j * dims));
        std::copy_n(cachePreds.begin() + static_cast<std::ptrdiff_t>(frame * ns), ns,
                    predictions.begin() + static_cast<std::ptrdiff_t>(j * ns));
    }
    state.spkcache = std::move(embeddings);
    // Filler slots count as rows too, so the length is the full capacity however few frames were
    // picked.
    state.spkcacheLength = capacity;
    state.spkcachePreds = std::move(predictions);
}

} // namespace korvane
