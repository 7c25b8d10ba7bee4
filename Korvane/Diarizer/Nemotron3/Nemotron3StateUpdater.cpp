/*
 * Folds the result of one network step into the streaming state and returns the fine-grained
 * speaker probabilities of the chunk's core. New frames enter the FIFO, its oldest frames move on
 * to the speaker cache, and when the cache would overflow, compressSpkcache selects what stays
 * with the help of logPredScores. Embeddings and predictions travel as parallel arrays, so both
 * must be shifted by the same rows. The predictions must come from a step run on the state as it
 * was before update, because their offsets are worked out from the lengths on entry.
 */
#include "Korvane/Diarizer/Nemotron3/Nemotron3StateUpdater.h"

#include "Korvane/Diarizer/Sortformer/SpeakerCacheScoring.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <limits>

namespace korvane {

namespace {
constexpr float negativeInfinity = -std::numeric_limits<float>::infinity();

using Offset = std::ptrdiff_t;

// Turns a row number into an offset in values. The factors are widened before multiplying, so a
// large product does not overflow int; rows must not be negative.
Offset at(int rows, std::size_t width) {
    return static_cast<Offset>(static_cast<std::size_t>(rows) * width);
}
} // namespace

Nemotron3StateUpdater::Nemotron3StateUpdater(Nemotron3Config config, std::vector<float> silenceEmbedding)
    : config_(std::move(config)), silenceEmbedding_(std::move(silenceEmbedding)) {}

Nemotron3ChunkResult Nemotron3StateUpdater::update(Nemotron3StreamingState& state,
                                                   const std::vector<float>& chunkEmbeddings, int chunkEncLength,
                                                   const std::vector<float>& predictions,
                                                   const std::vector<float>& highResPredictions, int lc, int rc) const {
    const std::size_t ns = Nemotron3Config::numSpeakers;
    const std::size_t dims = Nemotron3Config::preEncoderDims;
    const std::size_t u = Nemotron3Config::upsampleFactor;
    const int fifoCapacity = config_.fifoLen;
    const int cacheCapacity = config_.spkcacheLen;

    // The model reports how much of the window is real audio; frames past it
    // and past the core are never used.
    const int coreMax = std::max(config_.chunkEncFrames() - lc - rc, 0);
    // With a window of 12 frames, lc 1 and rc 4, the core holds 7. A full length of 12 gives
    // min(11, 7) = 7, while a last chunk of length 5 gives 4.
    const int valid = std::min(std::max(chunkEncLength - lc, 0), coreMax);
    const int cacheRows = state.spkcacheLength;
    const int fifoRows = state.fifoLength;

    const auto predsBegin = predictions.begin();
    // The prediction rows follow the input order of cache, FIFO and chunk, and lc skips the
    // chunk's left context. The high-resolution rows are laid out the same way, with u rows per
    // frame.
    const Offset chunkPredsStart = at(cacheRows + fifoRows + lc, ns);
    const Offset highResStart = static_cast<Offset>(static_cast<std::size_t>(cacheRows + fifoRows + lc) * u * ns);
    const Offset highResCount = static_cast<Offset>(u * static_cast<std::size_t>(valid) * ns);
    Nemotron3ChunkResult result;
    result.probabilities.assign(highResPredictions.begin() + highResStart,
                                highResPredictions.begin() + highResStart + highResCount);
    result.frameCount = static_cast<int>(u) * valid;
    result.numSpeakers = static_cast<int>(ns);

    const int joined = fifoRows + valid;
    int popped = 0;
    if (joined > fifoCapacity) {
        // Moves at least a whole update period at once, so the cache is not touched by each step.
        // With capacity 40, period 20 and 38 + 6 = 44 joined frames, the overflow is 4 but 20
        // leave and 24 stay. The outer minimum prevents taking more than there are.
        popped = std::min(std::max(config_.spkcacheUpdatePeriod, joined - fifoCapacity), joined);
    }
    // A window without audio ends the stream's growth: everything waiting in
    // the FIFO belongs in the cache now.
    if (valid == 0) {
        popped = fifoRows;
    }

    std::vector<float> joinedEmbs(static_cast<std::size_t>(joined) * dims);
    std::copy_n(state.fifo.begin(), at(fifoRows, dims), joinedEmbs.begin());
    std::copy_n(chunkEmbeddings.begin() + at(lc, dims), at(valid, dims), joinedEmbs.begin() + at(fifoRows, dims));
    // The FIFO's predictions are always this step's: the network has just
    // seen those frames again with more context.
    std::vector<float> joinedPreds(static_cast<std::size_t>(joined) * ns);
    std::copy_n(predsBegin + at(cacheRows, ns), at(fifoRows, ns), joinedPreds.begin());
    std::copy_n(predsBegin + chunkPredsStart, at(valid, ns), joinedPreds.begin() + at(fifoRows, ns));

    const int kept = joined - popped;
    // The source is the joined copy, so overwriting the FIFO cannot damage rows still to be read.
    // The popped rows remain at the front of that copy for the cache.
    std::copy(joinedEmbs.begin() + at(popped, dims), joinedEmbs.end(), state.fifo.begin());
    std::fill(state.fifo.begin() + at(kept, dims), state.fifo.end(), 0.0f);
    std::copy(joinedPreds.begin() + at(popped, ns), joinedPreds.end(), state.fifoPreds.begin());
    std::fill(state.fifoPreds.begin() + at(kept, ns), state.fifoPreds.end(), 0.0f);
    state.fifoLength = kept;

    const int total = cacheRows + popped;
    // While there is room, frames are simply appended in order. A compression sets the length to
    // the full capacity, so after one this branch is taken only when nothing was popped.
    if (total <= cacheCapacity) {
        if (popped > 0) {
            std::copy_n(joinedEmbs.begin(), at(popped, dims), state.spkcache.begin() + at(cacheRows, dims));
            std::copy_n(joinedPreds.begin(), at(popped, ns), state.spkcachePreds.begin() + at(cacheRows, ns));
        }
        state.spkcacheLength = total;
        return result;
    }

    std::vector<float> embs(static_cast<std::size_t>(total) * dims);
    std::copy_n(state.spkcache.begin(), at(cacheRows, dims), embs.begin());
    std::copy_n(joinedEmbs.begin(), at(popped, dims), embs.begin() + at(cacheRows, dims));
    std::vector<float> preds(static_cast<std::size_t>(total) * ns);
    // Until the first compression the stored cache predictions are the ones
    // the frames had when they left the FIFO; the network's current view of
    // them is the better ranking.
    const auto cachePreds = state.spkcacheCompressed ? state.spkcachePreds.begin() : predsBegin;
    std::copy_n(cachePreds, at(cacheRows, ns), preds.begin());
    std::copy_n(joinedPreds.begin(), at(popped, ns), preds.begin() + at(cacheRows, ns));

    auto [newEmbs, newPreds] = compressSpkcache(embs, preds, total);
    std::copy(newEmbs.begin(), newEmbs.end(), state.spkcache.begin());
    std::fill(state.spkcache.begin() + static_cast<Offset>(newEmbs.size()), state.spkcache.end(), 0.0f);
    std::copy(newPreds.begin(), newPreds.end(), state.spkcachePreds.begin());
    std::fill(state.spkcachePreds.begin() + static_cast<Offset>(newPreds.size()), state.spkcachePreds.end(), 0.0f);
    // The cache counts as full even where rows hold the silence embedding, since those are rows
    // the network is meant to see.
    state.spkcacheLength = cacheCapacity;
    state.spkcacheCompressed = true;
    return result;
}

// Rates how clearly each speaker talks alone in a frame: the log of the speaker's probability plus
// the logs of the others' silence, plus ln 2. With just two speakers at 0.9 and 0.1 the first
// scores about 0.48 and the second about −3.91; at 0.5 each, both get −0.69.
std::vector<float> Nemotron3StateUpdater::logPredScores(const std::vector<float>& preds, int frameCount) const {
    const std::size_t ns = Nemotron3Config::numSpeakers;
    const std::size_t count = static_cast<std::size_t>(frameCount) * ns;
    const float threshold = config_.predScoreThreshold;
    const float largest = std::numeric_limits<float>::max();
    std::vector<float> logP(count);
    std::vector<float> logQ(count);
    for (std::size_t i = 0; i < count; ++i) {
        const float p = preds[i];
        // The lower bound keeps the logarithm finite for a probability of 0, and the upper one
        // does so for infinity.
        logP[i] = std::log(std::min(std::max(p, threshold), largest));
        // Clipping 1 − p rather than p keeps probabilities slightly below 0
        // from scoring as if they were 0.
        const float q = -p + 1.0f;
        logQ[i] = std::log(std::min(std::max(q, threshold), largest));
    }
    std::vector<float> scores(count);
    for (std::size_t f = 0; f < static_cast<std::size_t>(frameCount); ++f) {
        float sumLogQ = 0.0f;
        for (std::size_t s = 0; s < ns; ++s) {
            sumLogQ += logQ[f * ns + s];
        }
        for (std::size_t s = 0; s < ns; ++s) {
            const std::size_t i = f * ns + s;
            scores[i] = ((logP[i] - logQ[i]) + sumLogQ) + SpeakerCacheScoring::ln2;
        }
    }
    return scores;
}

// Reduces frameCount rows to exactly the cache capacity. The scores are adjusted in place, one
// stage after another, before the final selection, so the stages cannot be reordered freely.
std::pair<std::vector<float>, std::vector<float>>
Nemotron3StateUpdater::compressSpkcache(const std::vector<float>& embs, const std::vector<float>& preds,
                                        int frameCount) const {
    const int ns = Nemotron3Config::numSpeakers;
    const std::size_t dims = Nemotron3Config::preEncoderDims;
    const int capacity = config_.spkcacheLen;
    const int silenceFrames = config_.spkcacheSilFramesPerSpk;

    const SpeakerCacheScoring::CompressionBudget budget = SpeakerCacheScoring::compressionBudget(
        capacity, ns, silenceFrames, config_.strongBoostRate, config_.weakBoostRate, config_.minPosScoresRate);

    std::vector<float> scores = logPredScores(preds, frameCount);
    SpeakerCacheScoring::disableLowScores(preds, scores, frameCount, ns, budget.minPos);
    // The newest rows stand last, so this favours those past the capacity: with capacity 188 and
    // 200 frames, rows 188 to 199. Scores of negative infinity mark excluded entries and are left
    // alone.
    if (config_.scoresBoostLatest > 0.0f && capacity < frameCount) {
        for (std::size_t i = static_cast<std::size_t>(std::max(capacity, 0)) * ns; i < scores.size(); ++i) {
            if (scores[i] != negativeInfinity) {
                scores[i] += config_.scoresBoostLatest;
            }
        }
    }
    if (frameCount > 0) {
        if (budget.strong > 0) {
            SpeakerCacheScoring::boostTopKScores(scores, frameCount, ns, std::min(budget.strong, frameCount), 2.0f);
        }
        if (budget.weak > 0) {
            SpeakerCacheScoring::boostTopKScores(scores, frameCount, ns, std::min(budget.weak, frameCount), 1.0f);
        }
    }
    // One reserved row per speaker, always chosen and always disabled, so
    // every speaker keeps a silence row in the cache.
    scores.insert(scores.end(), static_cast<std::size_t>(silenceFrames) * ns, std::numeric_limits<float>::infinity());
    const SpeakerCacheScoring::TopKSelection selection = SpeakerCacheScoring::getTopKIndices(
        scores, frameCount + silenceFrames, ns, capacity, silenceFrames, Nemotron3Config::maxIndex);

    std::vector<float> newEmbs(static_cast<std::size_t>(std::max(capacity, 0)) * dims, 0.0f);
    std::vector<float> newPreds(static_cast<std::size_t>(std::max(capacity, 0)) * ns, 0.0f);
    const std::size_t silenceCount = std::min(dims, silenceEmbedding_.size());
    for (std::size_t j = 0; j < selection.indices.size(); ++j) {
        // Only the embedding is filled in; the predictions of a silence row keep the zeros from
        // the allocation.
        if (selection.isDisabled[j]) {
            std::copy_n(silenceEmbedding_.begin(), silenceCount, newEmbs.begin() + static_cast<Offset>(j * dims));
            continue;
        }
        const int frame = selection.indices[j];
        std::copy_n(embs.begin() + at(frame, dims), dims, newEmbs.begin() + static_cast<Offset>(j * dims));
        std::copy_n(preds.begin() + at(frame, ns), ns, newPreds.begin() + static_cast<Offset>(j * ns));
    }
    return {std::move(newEmbs), std::move(newPreds)};
}

} // namespace korvane
