// Joining the token lists of two overlapping windows.

#include "Korvane/ASR/ChunkProcessor.h"
#include "Korvane/ASR/ChunkProcessorFrames.h"
#include "Korvane/ASR/SequenceMatcher.h"

#include <algorithm>
#include <cmath>
#include <utility>

namespace korvane {

using chunkframes::frameSeconds;

namespace {

using Match = std::pair<std::int64_t, std::int64_t>;

// A right-window token this close to the start of what that window decoded
// has had little context; the left window's timing is preferred then.
constexpr std::int64_t rightWindowSettleFrames = 6;

double startSeconds(const DecodedToken& token) {
    return static_cast<double>(token.timestamp) * frameSeconds;
}

// A token is taken to last one frame here; its recorded duration plays no part in the merge's time
// comparisons.
double endSeconds(const DecodedToken& token) {
    return static_cast<double>(token.timestamp) * frameSeconds + frameSeconds;
}

// Reads the optional without testing it, so callers must first make sure that a set is present.
bool isSafe(const std::optional<ChunkProcessor::TokenIdSet>& safeIds, std::int64_t id) {
    return safeIds->contains(id);
}

// The range is half open, so neighbouring anchors with nothing between them give an empty list.
std::vector<DecodedToken> slice(const std::vector<DecodedToken>& tokens, std::int64_t begin, std::int64_t end) {
    return {tokens.begin() + begin, tokens.begin() + end};
}

void append(std::vector<DecodedToken>& to, const std::vector<DecodedToken>& from, std::int64_t begin,
            std::int64_t end) {
    to.insert(to.end(), from.begin() + begin, from.begin() + end);
}

} // namespace

// Joins two windows' tokens by finding what both heard in the overlap. A long unbroken run of
// matches is preferred, then a common subsequence, which may have holes; either goes to
// mergeUsingMatches. With no usable match, both lists are cut at the midpoint of the overlap. Both
// lists are expected in time order, since only the last left and first right token decide whether
// they overlap.
std::vector<DecodedToken> ChunkProcessor::mergeChunks(const std::vector<DecodedToken>& left,
                                                      const std::vector<DecodedToken>& right,
                                                      const std::optional<TokenIdSet>& spliceSafeTokenIds,
                                                      const std::optional<CaseVariantIds>& caseVariantIds,
                                                      const std::optional<SeamWindows>& seam) const {
    if (left.empty()) return right;
    if (right.empty()) return left;
    const double leftEnd = endSeconds(left.back());
    const double rightStart = startSeconds(right.front());
    // The windows' tokens do not overlap in time, so nothing can be there twice and the lists are
    // simply put end to end.
    if (rightStart >= leftEnd) {
        std::vector<DecodedToken> joined = left;
        joined.insert(joined.end(), right.begin(), right.end());
        return joined;
    }

    // Candidates are taken a full overlap length beyond the shared stretch, to allow for timing
    // differences. With an overlap of 2 s, a right start of 28 s and a left end of 30 s, these are
    // left tokens ending after 26 s and right tokens starting before 32 s. Each keeps its index in
    // the full list, which mergeUsingMatches needs to cut there.
    std::vector<IndexedToken> overlapLeft;
    for (std::size_t i = 0; i < left.size(); ++i) {
        if (endSeconds(left[i]) > rightStart - overlapSeconds_)
            overlapLeft.push_back({static_cast<std::int64_t>(i), left[i], startSeconds(left[i]), endSeconds(left[i])});
    }
    std::vector<IndexedToken> overlapRight;
    for (std::size_t i = 0; i < right.size(); ++i) {
        if (startSeconds(right[i]) < leftEnd + overlapSeconds_)
            overlapRight.push_back(
                {static_cast<std::int64_t>(i), right[i], startSeconds(right[i]), endSeconds(right[i])});
    }

    // The fallback when tokens cannot be paired: left tokens starting before the midpoint, then
    // right tokens starting at or after it. If no token reaches the midpoint, the cut stays at the
    // list's end.
    const auto midpointCut = [&] {
        const double mid = (leftEnd + rightStart) / 2;
        const auto leftCount = static_cast<std::int64_t>(left.size());
        const auto rightCount = static_cast<std::int64_t>(right.size());
        std::int64_t cutLeft = leftCount;
        for (std::int64_t i = 0; i < leftCount; ++i) {
            if (startSeconds(left[i]) >= mid) {
                cutLeft = i;
                break;
            }
        }
        std::int64_t cutRight = rightCount;
        for (std::int64_t i = 0; i < rightCount; ++i) {
            if (startSeconds(right[i]) >= mid) {
                cutRight = i;
                break;
            }
        }
        if (spliceSafeTokenIds) {
            // The left window keeps the word open at the midpoint to its end;
            // the right window starts at its next word.
            if (cutLeft > 0 && cutLeft < leftCount) {
                while (cutLeft < leftCount && !isSafe(spliceSafeTokenIds, left[cutLeft].token)) ++cutLeft;
            }
            if (cutRight < rightCount) {
                std::int64_t next = cutRight;
                while (next < rightCount && !isSafe(spliceSafeTokenIds, right[next].token)) ++next;
                // If no later word start exists the cut stays at the midpoint, so the right
                // window's remaining tokens are not lost.
                if (next < rightCount) cutRight = next;
            }
        }
        std::vector<DecodedToken> merged = slice(left, 0, cutLeft);
        append(merged, right, cutRight, rightCount);
        return merged;
    };

    // A single token on either side is too little to align on.
    if (overlapLeft.size() < 2 || overlapRight.size() < 2) return midpointCut();

    const bool hasCaseVariants = caseVariantIds && !caseVariantIds->empty();
    // Equal tokens must also start less than half the overlap apart, so that a word said twice is
    // not paired with its other occurrence; an overlap of 2 s allows just under 1 s.
    const double timeTolerance = overlapSeconds_ / 2;
    const auto matches = [&](const IndexedToken& a, const IndexedToken& b) {
        bool sameToken = a.token.token == b.token.token;
        if (!sameToken && hasCaseVariants) {
            const auto first = caseVariantIds->find(a.token.token);
            const auto second = caseVariantIds->find(b.token.token);
            // Ids that map to the same value are variants of one token and match although they
            // differ; an id without an entry matches only itself.
            sameToken =
                first != caseVariantIds->end() && second != caseVariantIds->end() && first->second == second->second;
        }
        return sameToken && std::abs(a.start - b.start) < timeTolerance;
    };

    // The longest diagonal run; the first found wins among equals.
    std::vector<Match> bestRun;
    // Each matching pair is tried as the start of a run that moves forward one token on both sides
    // at once, so an extra token in either window ends the run.
    for (std::size_t k = 0; k < overlapLeft.size(); ++k) {
        for (std::size_t l = 0; l < overlapRight.size(); ++l) {
            if (!matches(overlapLeft[k], overlapRight[l])) continue;
            std::vector<Match> run;
            for (std::size_t i = k, j = l;
                 i < overlapLeft.size() && j < overlapRight.size() && matches(overlapLeft[i], overlapRight[j]);
                 ++i, ++j) {
                run.emplace_back(static_cast<std::int64_t>(i), static_cast<std::int64_t>(j));
            }
            // Strictly longer, which is what lets the first of equal runs win.
            if (run.size() > bestRun.size()) bestRun = std::move(run);
        }
    }
    // The run must cover half of the left candidates, rounded down: with 9 candidates, 4 matches
    // are enough. The pairs hold positions in the overlap lists, not in left and right.
    if (!bestRun.empty() && bestRun.size() >= overlapLeft.size() / 2)
        return mergeUsingMatches(bestRun, overlapLeft, overlapRight, left, right, spliceSafeTokenIds, seam);

    // Unlike a run, the subsequence may skip tokens on either side; mergeUsingMatches fills those
    // holes from one of the windows.
    std::vector<Match> common;
    for (const SequenceMatch& match : SequenceMatcher::findLongestCommonSubsequence(overlapLeft, overlapRight, matches))
        common.emplace_back(match.leftStartIndex, match.rightStartIndex);
    if (common.empty()) return midpointCut();
    return mergeUsingMatches(common, overlapLeft, overlapRight, left, right, spliceSafeTokenIds, seam);
}

// Builds the result around the matched tokens, the anchors: the left list up to the first anchor,
// each anchor once, the fuller side between two anchors, and the right list after the last one.
// Matches must rise in both lists, because neighbouring indices are used as slice bounds.
std::vector<DecodedToken> ChunkProcessor::mergeUsingMatches(const std::vector<Match>& matches,
                                                            const std::vector<IndexedToken>& overlapLeft,
                                                            const std::vector<IndexedToken>& overlapRight,
                                                            const std::vector<DecodedToken>& left,
                                                            const std::vector<DecodedToken>& right,
                                                            const std::optional<TokenIdSet>& spliceSafeTokenIds,
                                                            const std::optional<SeamWindows>& seam) const {
    std::vector<DecodedToken> merged;
    if (matches.empty()) return merged;

    std::vector<std::int64_t> leftIndices;
    std::vector<std::int64_t> rightIndices;
    std::vector<DecodedToken> anchors;
    for (const auto& [p, q] : matches) {
        const std::int64_t li = overlapLeft[static_cast<std::size_t>(p)].index;
        const std::int64_t ri = overlapRight[static_cast<std::size_t>(q)].index;
        const DecodedToken& l = left[static_cast<std::size_t>(li)];
        const DecodedToken& r = right[static_cast<std::size_t>(ri)];
        // The anchor keeps the left token's id and confidence, which matters for case variants;
        // only its time and duration may come from the right.
        DecodedToken anchor = l;
        if (seam) {
            const std::int64_t rightDepth = r.timestamp - seam->rightWindow.decodeStart;
            const std::int64_t leftDepth = seam->leftWindow.end - l.timestamp;
            // With the right window decoded from frame 200 and the left ending at 220, a token at
            // 203 has depths 3 and 17 and keeps the left timing. At 210 the right depth is 10,
            // past the settling frames, and the right timing is used.
            if (!(rightDepth < rightWindowSettleFrames && leftDepth >= rightDepth)) {
                anchor.timestamp = r.timestamp;
                anchor.duration = r.duration;
            }
        }
        leftIndices.push_back(li);
        rightIndices.push_back(ri);
        anchors.push_back(anchor);
    }

    const std::size_t n = anchors.size();
    merged = slice(left, 0, leftIndices[0]);
    for (std::size_t i = 0; i < n; ++i) {
        merged.push_back(anchors[i]);
        if (i + 1 == n) break;
        const std::int64_t leftGap = leftIndices[i + 1] - leftIndices[i] - 1;
        const std::int64_t rightGap = rightIndices[i + 1] - rightIndices[i] - 1;
        // The side with more tokens between the anchors is taken whole, never a mix of both; on a
        // tie the left wins.
        const bool fromLeft = leftGap >= rightGap;
        std::vector<DecodedToken> gap = fromLeft ? slice(left, leftIndices[i] + 1, leftIndices[i + 1])
                                                 : slice(right, rightIndices[i] + 1, rightIndices[i + 1]);
        if (seam) {
            // Keep the gap between its anchors on the anchors' (possibly
            // realigned) time line; when the anchors cross, the later wins.
            const std::int64_t lower = anchors[i].timestamp;
            const std::int64_t upper = anchors[i + 1].timestamp;
            // If the left anchor moved from frame 100 to 102, a left gap token at 105 moves to
            // 107. Right tokens are not shifted, only held between the anchors.
            const std::int64_t shift = fromLeft ? lower - left[static_cast<std::size_t>(leftIndices[i])].timestamp : 0;
            for (DecodedToken& token : gap) token.timestamp = std::min(std::max(token.timestamp + shift, lower), upper);
        }
        merged.insert(merged.end(), gap.begin(), gap.end());
    }

    const auto rightCount = static_cast<std::int64_t>(right.size());
    // Right tokens up to the last anchor are already represented in the result; only what follows
    // it is still to be added.
    const std::int64_t next = rightIndices[n - 1] + 1;
    if (next >= rightCount) return merged;
    // Without a set, or when the next right token starts a word, the join falls between words and
    // needs no repair.
    if (!spliceSafeTokenIds || isSafe(spliceSafeTokenIds, right[static_cast<std::size_t>(next)].token)) {
        append(merged, right, next, rightCount);
        return merged;
    }
    // The right window continues a word across the last anchor: take the
    // whole word from it when the word's start can be found on both sides.
    if (const auto wordStart = wordInitialIndex(right, rightIndices[n - 1], *spliceSafeTokenIds)) {
        // The result ends at the last anchor here, so this removes the word that contains it
        // before the right window's whole version is added. It runs only after the start was found
        // in the right list, as otherwise the word would be gone with no replacement.
        if (popSeamWord(merged, *spliceSafeTokenIds)) {
            append(merged, right, *wordStart, rightCount);
            return merged;
        }
    }
    // No word start on one of the sides: the left window finishes its word and the right window
    // resumes at its next word start, so that pieces of both are not mixed within one word. The
    // set is known to be present here, because the case without it returned above.
    const auto leftCount = static_cast<std::int64_t>(left.size());
    std::int64_t leftEnd = leftIndices[n - 1] + 1;
    while (leftEnd < leftCount && !isSafe(spliceSafeTokenIds, left[static_cast<std::size_t>(leftEnd)].token)) ++leftEnd;
    append(merged, left, leftIndices[n - 1] + 1, leftEnd);
    std::int64_t rightFrom = next;
    while (rightFrom < rightCount && !isSafe(spliceSafeTokenIds, right[static_cast<std::size_t>(rightFrom)].token))
        ++rightFrom;
    // With no further word start on the right, the rest is added from just after the anchor
    // instead of being dropped.
    append(merged, right, rightFrom < rightCount ? rightFrom : next, rightCount);
    return merged;
}

// Searches backwards from endingAt, that token included, for the nearest one that starts a word.
// An index past the end is pulled back to the last token; a negative index, an empty list or an
// empty set gives no result.
std::optional<std::int64_t> ChunkProcessor::wordInitialIndex(const std::vector<DecodedToken>& tokens,
                                                             std::int64_t endingAt, const TokenIdSet& safeIds) {
    if (endingAt < 0 || safeIds.empty()) return std::nullopt;
    for (std::int64_t i = std::min(endingAt, static_cast<std::int64_t>(tokens.size()) - 1); i >= 0; --i) {
        if (safeIds.contains(tokens[static_cast<std::size_t>(i)].token)) return i;
    }
    return std::nullopt;
}

// Removes the last word, from its starting token to the end of the list. When no token starts a
// word it returns false and leaves the list untouched, which mergeUsingMatches relies on for its
// fallback.
bool ChunkProcessor::popSeamWord(std::vector<DecodedToken>& tokens, const TokenIdSet& safeIds) {
    if (tokens.empty() || safeIds.empty()) return false;
    for (std::size_t i = tokens.size(); i-- > 0;) {
        if (safeIds.contains(tokens[i].token)) {
            tokens.erase(tokens.begin() + static_cast<std::ptrdiff_t>(i), tokens.end());
            return true;
        }
    }
    return false;
}

// Each time is raised to the one before it, which may itself have been raised, so the result is a
// running maximum: 10, 14, 12, 13, 15 becomes 10, 14, 14, 14, 15. Order and durations stay as they
// are, and lists of zero or one token pass through.
std::vector<DecodedToken> ChunkProcessor::enforceMonotonicTimestamps(std::vector<DecodedToken> tokens) {
    for (std::size_t i = 1; i < tokens.size(); ++i)
        tokens[i].timestamp = std::max(tokens[i].timestamp, tokens[i - 1].timestamp);
    return tokens;
}

} // namespace korvane
