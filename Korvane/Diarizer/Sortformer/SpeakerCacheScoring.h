#pragma once

#include <cstddef>
#include <utility>
#include <vector>

namespace korvane::SpeakerCacheScoring {

// The scoring, disabling, boosting and selection steps of speaker-cache
// compression. They take every setting as an argument so the streaming
// diarizers that keep a speaker cache share one implementation. All score and
// prediction arrays are frame-major: value f·numSpeakers + s belongs to frame
// f and speaker s.

inline constexpr float ln2 = 0.6931472f;

// Per-speaker frame budget of a compressed cache and the counts derived from
// it, each truncated toward zero.
struct CompressionBudget {
    int perSpeaker = 0;
    int strong = 0;
    int weak = 0;
    int minPos = 0;
};

CompressionBudget compressionBudget(int capacity, int numSpeakers, int silenceFramesPerSpeaker, float strongBoostRate,
                                    float weakBoostRate, float minPosScoresRate);

// (ln max(p, thr) − ln(1 − clip(p, 0, 1 − thr)) + ln 2) plus the frame's sum
// of the second logarithm over all speakers. `preds` holds frameCount ×
// numSpeakers values.
std::vector<float> getLogPredScores(const std::vector<float>& preds, int frameCount, int numSpeakers,
                                    float predScoreThreshold);

// Non-speech (p ≤ 0.5) scores become −∞; so do non-positive scores of a
// speaker with at least `minPosScores` positive speech frames.
void disableLowScores(const std::vector<float>& preds, std::vector<float>& scores, int frameCount, int numSpeakers,
                      int minPosScores);

// Per speaker, adds scaleFactor·ln 2 to its k best scores above −∞; of equal
// scores the earlier frame is chosen.
void boostTopKScores(std::vector<float>& scores, int frameCount, int numSpeakers, int k, float scaleFactor);

struct TopKSelection {
    // Frame within its speaker's block, ascending by flat index; 0 where disabled.
    std::vector<int> indices;
    std::vector<bool> isDisabled;
};

// The k best (speaker, frame) candidates over all speakers, visited
// speaker-major, ties to the lower flat index. Slots left empty, −∞
// candidates and the last `silenceFramesPerSpeaker` frames of every speaker's
// block come back disabled.
TopKSelection getTopKIndices(const std::vector<float>& scores, int frameCount, int numSpeakers, int k,
                             int silenceFramesPerSpeaker, int maxIndex);

} // namespace korvane::SpeakerCacheScoring
