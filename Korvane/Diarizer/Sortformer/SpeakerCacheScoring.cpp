/*
 * Ranks cached frames for each speaker and selects those that survive compression. Scores are
 * computed from the predictions, unsuitable ones are set to minus infinity, the best of each
 * speaker are boosted, and the top entries over all speakers are then turned into frame indices.
 * The functions share no state; they work on flat matrices stored frame after frame, where speaker
 * s of frame f sits at f * numSpeakers + s. Minus infinity marks an entry that must not be picked,
 * and later stages rely on it.
 */
#include "Korvane/Diarizer/Sortformer/SpeakerCacheScoring.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>

namespace korvane::SpeakerCacheScoring {

namespace {
constexpr float minusInfinity = -std::numeric_limits<float>::infinity();

// NaN has no place in a ranking; it sorts as the lowest value so the order
// stays a strict weak ordering.
float rankValue(float value) {
    return std::isnan(value) ? minusInfinity : value;
}
} // namespace

// Splits the cache evenly and takes the silence slots off each share. A capacity of 40 for 4
// speakers with 2 silence frames leaves 8 each; a rate of 0.3 then gives 2, as fractions are cut
// off. numSpeakers must not be zero.
CompressionBudget compressionBudget(int capacity, int numSpeakers, int silenceFramesPerSpeaker, float strongBoostRate,
                                    float weakBoostRate, float minPosScoresRate) {
    const int perSpeaker = capacity / numSpeakers - silenceFramesPerSpeaker;
    const auto share = [&](float rate) { return static_cast<int>(static_cast<float>(perSpeaker) * rate); };
    return {perSpeaker, share(strongBoostRate), share(weakBoostRate), share(minPosScoresRate)};
}

// Scores a frame high for a speaker who is active alone. With two speakers at 0.8 and 0.1 the
// first gets log 0.8 + log 0.9 + ln2, about 0.36; if both are at 0.8 each gets about -1.14, so
// overlap falls below zero.
std::vector<float> getLogPredScores(const std::vector<float>& preds, int frameCount, int numSpeakers,
                                    float predScoreThreshold) {
    const std::size_t ns = static_cast<std::size_t>(numSpeakers);
    const std::size_t count = static_cast<std::size_t>(frameCount) * ns;
    const float largest = std::numeric_limits<float>::max();
    const float upper = 1.0f - predScoreThreshold;
    std::vector<float> logP(count);
    std::vector<float> logQ(count);
    for (std::size_t i = 0; i < count; ++i) {
        const float p = preds[i];
        // The clamps keep both logarithms finite at predictions of exactly 0 or 1, provided the
        // threshold lies between 0 and 1.
        logP[i] = std::log(std::min(std::max(p, predScoreThreshold), largest));
        logQ[i] = std::log1p(-std::min(std::max(p, 0.0f), upper));
    }
    std::vector<float> scores(count);
    for (std::size_t f = 0; f < static_cast<std::size_t>(frameCount); ++f) {
        float sumLogQ = 0.0f;
        for (std::size_t s = 0; s < ns; ++s) {
            sumLogQ += logQ[f * ns + s];
        }
        for (std::size_t s = 0; s < ns; ++s) {
            const std::size_t i = f * ns + s;
            // sumLogQ covers all speakers including this one, so subtracting logQ[i] leaves only
            // the others' silence terms.
            scores[i] = ((logP[i] - logQ[i]) + ln2) + sumLogQ;
        }
    }
    return scores;
}

// Drops entries without speech outright, but drops non-positive scores only for speakers with
// enough better frames. With minPosScores 4, a speaker with 5 positive frames loses a score of
// -0.3, while one with 3 keeps it.
void disableLowScores(const std::vector<float>& preds, std::vector<float>& scores, int frameCount, int numSpeakers,
                      int minPosScores) {
    const std::size_t ns = static_cast<std::size_t>(numSpeakers);
    const std::size_t frames = static_cast<std::size_t>(frameCount);
    // The counts must be complete before anything is disabled, hence two separate passes.
    std::vector<std::int64_t> positive(ns, 0);
    for (std::size_t f = 0; f < frames; ++f) {
        for (std::size_t s = 0; s < ns; ++s) {
            const std::size_t i = f * ns + s;
            if (preds[i] > 0.5f && scores[i] > 0.0f) {
                ++positive[s];
            }
        }
    }
    for (std::size_t f = 0; f < frames; ++f) {
        for (std::size_t s = 0; s < ns; ++s) {
            const std::size_t i = f * ns + s;
            // The negation also disables entries whose prediction is NaN.
            if (!(preds[i] > 0.5f)) {
                scores[i] = minusInfinity;
            } else if (scores[i] <= 0.0f && positive[s] >= minPosScores) {
                scores[i] = minusInfinity;
            }
        }
    }
}

// Raises the k best usable scores of each speaker separately, so a dominant speaker cannot take
// another's boosts. A scale of 2 adds 2 * ln2, about 1.39.
void boostTopKScores(std::vector<float>& scores, int frameCount, int numSpeakers, int k, float scaleFactor) {
    if (k < 1) {
        return;
    }
    const std::size_t ns = static_cast<std::size_t>(numSpeakers);
    const float boost = scaleFactor * ln2;
    std::vector<std::size_t> frames;
    frames.reserve(static_cast<std::size_t>(frameCount));
    for (std::size_t s = 0; s < ns; ++s) {
        frames.clear();
        for (std::size_t f = 0; f < static_cast<std::size_t>(frameCount); ++f) {
            // Disabled entries fail this test, and so does NaN, which would break the sort's
            // ordering.
            if (scores[f * ns + s] > minusInfinity) {
                frames.push_back(f);
            }
        }
        // Stable, so an equal score keeps the earlier frame ahead.
        std::stable_sort(frames.begin(), frames.end(),
                         [&](std::size_t a, std::size_t b) { return scores[a * ns + s] > scores[b * ns + s]; });
        // A speaker with 3 usable frames and k = 5 gets just 3 boosts.
        const std::size_t chosen = std::min(frames.size(), static_cast<std::size_t>(k));
        for (std::size_t j = 0; j < chosen; ++j) {
            scores[frames[j] * ns + s] += boost;
        }
    }
}

// Picks the k best frame and speaker pairs and returns them as k slots, disabled where no real
// frame belongs. The last silenceFramesPerSpeaker rows must be the silence placeholders. maxIndex
// has to exceed every flat index, since it marks empty slots and must sort behind real picks.
TopKSelection getTopKIndices(const std::vector<float>& scores, int frameCount, int numSpeakers, int k,
                             int silenceFramesPerSpeaker, int maxIndex) {
    TopKSelection selection;
    if (k < 1) {
        return selection;
    }
    const std::int64_t m = frameCount;
    const std::int64_t ns = numSpeakers;
    const std::int64_t total = m * ns;
    // Speaker-major flat indices; a stable sort keeps the lower index first
    // among equal values.
    std::vector<std::int64_t> candidates(static_cast<std::size_t>(total));
    for (std::int64_t flat = 0; flat < total; ++flat) {
        candidates[static_cast<std::size_t>(flat)] = flat;
    }
    // Converts a speaker-major index back to the frame-major layout: with m = 10, index 12 is
    // frame 2 of speaker 1.
    auto valueOf = [&](std::int64_t flat) {
        const std::int64_t s = flat / m;
        const std::int64_t f = flat % m;
        return rankValue(scores[static_cast<std::size_t>(f * ns + s)]);
    };
    std::stable_sort(candidates.begin(), candidates.end(),
                     [&](std::int64_t a, std::int64_t b) { return valueOf(a) > valueOf(b); });
    const std::int64_t kept = std::min<std::int64_t>(k, total);

    std::vector<std::int64_t> indices(static_cast<std::size_t>(k), maxIndex);
    for (std::int64_t j = 0; j < kept; ++j) {
        const std::int64_t flat = candidates[static_cast<std::size_t>(j)];
        // A disabled entry can reach the top k when usable ones run out; its slot then stays at
        // maxIndex.
        if (valueOf(flat) != minusInfinity) {
            indices[static_cast<std::size_t>(j)] = flat;
        }
    }
    // Replaces score order with speaker order, and time order within a speaker; empty slots move
    // to the end.
    std::sort(indices.begin(), indices.end());

    selection.indices.resize(static_cast<std::size_t>(k), 0);
    selection.isDisabled.resize(static_cast<std::size_t>(k), true);
    for (std::size_t j = 0; j < indices.size(); ++j) {
        if (indices[j] == maxIndex) {
            continue;
        }
        const std::int64_t frame = indices[j] % m;
        // With m = 10 and 2 silence frames, frames 8 and 9 are placeholders, so their slots stay
        // disabled with index 0.
        if (frame >= m - silenceFramesPerSpeaker) {
            continue;
        }
        selection.indices[j] = static_cast<int>(frame);
        selection.isDisabled[j] = false;
    }
    return selection;
}

} // namespace korvane::SpeakerCacheScoring
