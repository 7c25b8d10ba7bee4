#pragma once

#include <cstdint>
#include <vector>

namespace korvane {

// One place where a keyword was found: its average log-probability per
// non-wildcard token and its frames, `startFrame` up to but excluding
// `endFrame`.
struct KeywordDetection {
    float score = 0;
    std::int64_t startFrame = 0;
    std::int64_t endFrame = 0;

    bool operator==(const KeywordDetection&) const = default;
};

// The best path for every end position 0 to T: its summed log-probability
// and the frames the keyword occupies on it.
struct CtcTerminalStates {
    std::vector<float> scores;
    std::vector<std::int64_t> starts;
    std::vector<std::int64_t> ends;
};

// Best-path alignment of a keyword of CTC token ids against per-frame
// log-probabilities, with a free start: frames before the keyword cost
// nothing. Stateless; frames may differ in length, and an id of -1 matches
// any frame at no cost.
namespace CtcDPAlgorithm {

using LogProbFrames = std::vector<std::vector<float>>;

std::int64_t nonWildcardCount(const std::vector<std::int64_t>& keywordTokens);

CtcTerminalStates terminalStates(const LogProbFrames& logProbs, const std::vector<std::int64_t>& keywordTokens,
                                 std::int64_t blankId);

// Local score peaks at or above `minScore`, in increasing end position, or,
// with `mergeOverlap`, with touching or overlapping spans merged.
std::vector<KeywordDetection> ctcWordSpotMultiple(const LogProbFrames& logProbs,
                                                  const std::vector<std::int64_t>& keywordTokens, float minScore,
                                                  bool mergeOverlap, std::int64_t blankId);

} // namespace CtcDPAlgorithm

} // namespace korvane
