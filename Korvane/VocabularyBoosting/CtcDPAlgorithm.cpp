/*
 * Finds a keyword in per-frame CTC log-probabilities by dynamic programming over its tokens, with
 * a blank before, between and after them. Each frame computes a row of states from the row before,
 * and every state carries the score of its best path together with the frames where the keyword
 * begins and ends on it. The better of the two closing states is recorded for each end position.
 * Spotting then divides these scores by the number of non-wildcard tokens, keeps local peaks that
 * reach a threshold and can merge spans that meet.
 */
#include "Korvane/VocabularyBoosting/CtcDPAlgorithm.h"

#include "Korvane/VocabularyBoosting/ContextBiasingConstants.h"

#include <algorithm>
#include <cstddef>
#include <utility>

namespace korvane::CtcDPAlgorithm {

namespace {

// The lowest finite float: the score of an impossible state. Two of them
// added overflow to -inf, which is why the build must keep IEEE semantics.
constexpr float floorScore = -3.4028235e38f;
// A predecessor at or below half the floor has only ever summed floors.
constexpr float deadLine = -1.7014117e38f;

struct ExpandedSymbol {
    enum class Kind { token, blank, wildcard };
    Kind kind = Kind::blank;
    std::int64_t id = 0;
};

// Keyword tokens land on odd positions and blanks on even ones: 5 9 becomes blank 5 blank 9 blank,
// so n tokens give 2n + 1 states. The id of a blank or wildcard entry is not read.
std::vector<ExpandedSymbol> buildExpandedSequence(const std::vector<std::int64_t>& keywordTokens) {
    std::vector<ExpandedSymbol> sequence;
    sequence.reserve(2 * keywordTokens.size() + 1);
    sequence.push_back({ExpandedSymbol::Kind::blank, 0});
    for (std::int64_t id : keywordTokens) {
        if (id == ContextBiasingConstants::wildcardTokenId) {
            sequence.push_back({ExpandedSymbol::Kind::wildcard, 0});
        } else {
            sequence.push_back({ExpandedSymbol::Kind::token, id});
        }
        sequence.push_back({ExpandedSymbol::Kind::blank, 0});
    }
    return sequence;
}

// Tells whether state s may be entered from s - 2, leaving out the blank between. Equal neighbours
// need that blank, since CTC would collapse them into one: 5 9 may skip it, 5 5 may not. A blank
// never skips, as that would leave out a keyword token.
bool skipAllowed(const std::vector<ExpandedSymbol>& sequence, std::size_t s) {
    if (s < 2) return false;
    const ExpandedSymbol& here = sequence[s];
    const ExpandedSymbol& before = sequence[s - 2];
    switch (here.kind) {
    case ExpandedSymbol::Kind::token:
        return before.kind == ExpandedSymbol::Kind::wildcard ||
               (before.kind == ExpandedSymbol::Kind::token && before.id != here.id);
    case ExpandedSymbol::Kind::wildcard:
        return before.kind != ExpandedSymbol::Kind::wildcard;
    case ExpandedSymbol::Kind::blank:
        return false;
    }
    return false;
}

float emission(const ExpandedSymbol& symbol, const std::vector<float>& frame, std::int64_t blankId) {
    const auto length = static_cast<std::int64_t>(frame.size());
    switch (symbol.kind) {
    case ExpandedSymbol::Kind::token:
        if (symbol.id >= 0 && symbol.id < length) return frame[static_cast<std::size_t>(symbol.id)];
        // A token the frame has no score for makes the path impossible, whereas a missing blank
        // score below costs nothing.
        return floorScore;
    case ExpandedSymbol::Kind::blank:
        if (blankId >= 0 && blankId < length) return frame[static_cast<std::size_t>(blankId)];
        return 0.0f;
    case ExpandedSymbol::Kind::wildcard:
        return 0.0f;
    }
    return 0.0f;
}

struct Row {
    std::vector<float> scores;
    std::vector<std::int64_t> starts;
    std::vector<std::int64_t> ends;

    explicit Row(std::size_t states) : scores(states, floorScore), starts(states, 0), ends(states, 0) {}
};

} // namespace

std::int64_t nonWildcardCount(const std::vector<std::int64_t>& keywordTokens) {
    return std::count_if(keywordTokens.begin(), keywordTokens.end(),
                         [](std::int64_t id) { return id != ContextBiasingConstants::wildcardTokenId; });
}

CtcTerminalStates terminalStates(const LogProbFrames& logProbs, const std::vector<std::int64_t>& keywordTokens,
                                 std::int64_t blankId) {
    const std::size_t frameCount = logProbs.size();
    CtcTerminalStates result;
    result.scores.assign(frameCount + 1, 0.0f);
    result.starts.assign(frameCount + 1, 0);
    result.ends.assign(frameCount + 1, 0);
    // An empty keyword matches at every position at no cost, so the zeros stay.
    if (keywordTokens.empty()) return result;

    result.scores[0] = floorScore;
    const std::vector<ExpandedSymbol> sequence = buildExpandedSequence(keywordTokens);
    const std::size_t stateCount = sequence.size();
    const std::size_t lastKeywordState = stateCount - 2;
    const std::size_t trailingBlank = stateCount - 1;

    Row previous(stateCount);
    Row current(stateCount);
    previous.scores[0] = 0.0f;

    for (std::size_t t = 1; t <= frameCount; ++t) {
        const std::size_t f = t - 1;
        const std::vector<float>& frame = logProbs[f];
        // State 0 is the free start: staying in it adds no emission, and its start moves along
        // with t, so audio before the keyword does not weigh on the score.
        current.scores[0] = 0.0f;
        current.starts[0] = static_cast<std::int64_t>(t);
        current.ends[0] = 0;

        for (std::size_t s = 1; s < stateCount; ++s) {
            const ExpandedSymbol& symbol = sequence[s];
            const float stay = previous.scores[s];
            const float step = previous.scores[s - 1];
            const bool canSkip = skipAllowed(sequence, s);
            const float skip = canSkip ? previous.scores[s - 2] : floorScore;

            // Strict comparisons: ties favour staying, then stepping.
            std::size_t from = s;
            float best = stay;
            if (step > stay) {
                if (skip > step) {
                    from = s - 2;
                    best = skip;
                } else {
                    from = s - 1;
                    best = step;
                }
            } else if (skip > stay) {
                from = s - 2;
                best = skip;
            }

            // An impossible path is put back to the floor before an emission is added, so that
            // repeated sums cannot carry it to minus infinity.
            if (best <= deadLine) {
                current.scores[s] = floorScore;
                current.starts[s] = 0;
                current.ends[s] = 0;
                continue;
            }

            current.scores[s] = emission(symbol, frame, blankId) + best;
            // Entering the first token begins the keyword at the current frame; other moves
            // inherit the start. A blank also inherits the end, so trailing blanks do not lengthen
            // the span: a one-token keyword entered at f = 4 and followed by blanks stays 4 to 5.
            current.starts[s] = (s == 1 && from == 0) ? static_cast<std::int64_t>(f) : previous.starts[from];
            current.ends[s] =
                symbol.kind == ExpandedSymbol::Kind::blank ? previous.ends[from] : static_cast<std::int64_t>(t);
        }

        // A path may close in the last token or in the blank after it; on a tie the token wins.
        const std::size_t reported =
            current.scores[lastKeywordState] >= current.scores[trailingBlank] ? lastKeywordState : trailingBlank;
        result.scores[t] = current.scores[reported];
        result.starts[t] = current.starts[reported];
        result.ends[t] = current.ends[reported];
        std::swap(previous, current);
    }
    return result;
}

std::vector<KeywordDetection> ctcWordSpotMultiple(const LogProbFrames& logProbs,
                                                  const std::vector<std::int64_t>& keywordTokens, float minScore,
                                                  bool mergeOverlap, std::int64_t blankId) {
    const std::size_t keywordLength = keywordTokens.size();
    const std::size_t frameCount = logProbs.size();
    if (keywordLength == 0 || frameCount == 0) return {};

    const CtcTerminalStates states = terminalStates(logProbs, keywordTokens, blankId);
    const std::int64_t counted = nonWildcardCount(keywordTokens);
    // Wildcards add nothing to the sum, so they do not count in the average. A keyword of
    // wildcards alone divides by 1 instead of zero.
    const float divisor = static_cast<float>(counted == 0 ? 1 : counted);
    if (frameCount < keywordLength) return {};

    const auto average = [&](std::size_t t) { return states.scores[t] / divisor; };

    std::vector<KeywordDetection> detections;
    // Every token takes at least one frame, so n tokens cannot be complete before end position n.
    for (std::size_t t = keywordLength; t <= frameCount; ++t) {
        const float value = average(t);
        const float left = t > keywordLength ? average(t - 1) : floorScore;
        const float right = t < frameCount ? average(t + 1) : floorScore;
        // On a plateau the last position counts: averages of -2, -1, -1, -3 give one peak, at the
        // second -1.
        if (value >= left && value > right && value >= minScore) {
            detections.push_back({value, states.starts[t], states.ends[t]});
        }
    }

    if (detections.empty()) {
        float bestValue = floorScore;
        std::size_t bestPosition = 0;
        for (std::size_t t = keywordLength; t <= frameCount; ++t) {
            const float value = average(t);
            if (value > bestValue) {
                bestValue = value;
                bestPosition = t;
            }
        }
        if (bestValue >= minScore) {
            detections.push_back({bestValue, states.starts[bestPosition], states.ends[bestPosition]});
        }
    }

    if (!mergeOverlap) return detections;

    // Peaks arrive ordered by their end. Merging looks only at the latest merged span, which
    // requires rising starts.
    std::stable_sort(detections.begin(), detections.end(),
                     [](const KeywordDetection& a, const KeywordDetection& b) { return a.startFrame < b.startFrame; });
    std::vector<KeywordDetection> merged;
    for (const KeywordDetection& detection : detections) {
        if (merged.empty() || merged.back().endFrame < detection.startFrame) {
            merged.push_back(detection);
            continue;
        }
        KeywordDetection& last = merged.back();
        // The merged span takes the start of the stronger detection and the later end: 3 to 8 at
        // -1.5 with 6 to 12 at -0.9 gives 6 to 12 at -0.9.
        if (detection.score > last.score) last.startFrame = detection.startFrame;
        last.score = std::max(last.score, detection.score);
        last.endFrame = std::max(last.endFrame, detection.endFrame);
    }
    return merged;
}

} // namespace korvane::CtcDPAlgorithm
