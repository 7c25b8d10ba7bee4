#pragma once

#include "Korvane/ASR/SequenceMatch.h"

#include <algorithm>
#include <cstdint>
#include <optional>
#include <vector>

namespace korvane {

// Finds where two token sequences coincide. The caller's matcher decides
// whether an element of the first sequence counts as the same token as an
// element of the second (matcher(left, right)); it is called again for pairs
// already tested, so it must answer consistently. Nothing here keeps state.
struct SequenceMatcher {
    // The longest run of at least 2 and at most `maxOverlap` elements that
    // ends `previous` and starts `current`.
    template <class Element, class Matcher>
    static std::optional<SequenceMatch> findSuffixPrefixMatch(const std::vector<Element>& previous,
                                                              const std::vector<Element>& current,
                                                              std::int64_t maxOverlap, Matcher&& matcher) {
        const auto previousCount = static_cast<std::int64_t>(previous.size());
        const auto currentCount = static_cast<std::int64_t>(current.size());
        const std::int64_t limit = std::min(previousCount, maxOverlap);
        if (limit < 2 || currentCount < 2) return std::nullopt;
        for (std::int64_t length = std::min(limit, currentCount); length >= 2; --length) {
            const std::int64_t start = previousCount - length;
            if (runsMatch(previous, start, current, 0, length, matcher)) return SequenceMatch{start, 0, length};
        }
        return std::nullopt;
    }

    // The longest run of at least 2 elements that lies within the last
    // `maxSearchLength` elements of `previous` and begins in `current` at one
    // of its first `boundarySearchFrames` positions. Ties go to the leftmost
    // start in `previous`, then the earliest in `current`.
    template <class Element, class Matcher>
    static std::optional<SequenceMatch>
    findBoundedSubstringMatch(const std::vector<Element>& previous, const std::vector<Element>& current,
                              std::int64_t maxSearchLength, std::int64_t boundarySearchFrames, Matcher&& matcher) {
        const auto previousCount = static_cast<std::int64_t>(previous.size());
        const auto currentCount = static_cast<std::int64_t>(current.size());
        if (previousCount < 2 || currentCount < 2 || maxSearchLength < 2) return std::nullopt;
        const std::int64_t firstLeft = std::max<std::int64_t>(0, previousCount - maxSearchLength);
        for (std::int64_t length = std::min(currentCount, maxSearchLength); length >= 2; --length) {
            const std::int64_t rightEnd = std::min(boundarySearchFrames, currentCount - length + 1);
            for (std::int64_t left = firstLeft; left <= previousCount - length; ++left) {
                for (std::int64_t right = 0; right < rightEnd; ++right) {
                    if (runsMatch(previous, left, current, right, length, matcher))
                        return SequenceMatch{left, right, length};
                }
            }
        }
        return std::nullopt;
    }

    // An element-wise longest common subsequence as matches of length 1, in
    // ascending order of both indices. On ties the walk back moves along
    // `right`. Time and memory grow with the product of the two lengths: it is
    // meant for the short overlaps at a window seam. Empty when either list is.
    template <class Element, class Matcher>
    static std::vector<SequenceMatch> findLongestCommonSubsequence(const std::vector<Element>& left,
                                                                   const std::vector<Element>& right,
                                                                   Matcher&& matcher) {
        const std::size_t n = left.size();
        const std::size_t m = right.size();
        std::vector<SequenceMatch> matches;
        if (n == 0 || m == 0) return matches;
        std::vector<std::int64_t> table((n + 1) * (m + 1), 0);
        auto cell = [&](std::size_t i, std::size_t j) -> std::int64_t& { return table[i * (m + 1) + j]; };
        for (std::size_t i = 1; i <= n; ++i) {
            for (std::size_t j = 1; j <= m; ++j) {
                cell(i, j) = matcher(left[i - 1], right[j - 1]) ? cell(i - 1, j - 1) + 1
                                                                : std::max(cell(i - 1, j), cell(i, j - 1));
            }
        }
        std::size_t i = n;
        std::size_t j = m;
        while (i > 0 && j > 0) {
            if (matcher(left[i - 1], right[j - 1])) {
                matches.push_back(SequenceMatch{static_cast<std::int64_t>(i - 1), static_cast<std::int64_t>(j - 1), 1});
                --i;
                --j;
            } else if (cell(i, j - 1) >= cell(i - 1, j)) {
                --j;
            } else {
                --i;
            }
        }
        std::reverse(matches.begin(), matches.end());
        return matches;
    }

private:
    template <class Element, class Matcher>
    static bool runsMatch(const std::vector<Element>& first, std::int64_t firstStart,
                          const std::vector<Element>& second, std::int64_t secondStart, std::int64_t length,
                          Matcher& matcher) {
        for (std::int64_t k = 0; k < length; ++k) {
            if (!matcher(first[static_cast<std::size_t>(firstStart + k)],
                         second[static_cast<std::size_t>(secondStart + k)]))
                return false;
        }
        return true;
    }
};

} // namespace korvane
