/*
 * Checks three ways of aligning two token sequences, each as a table of inputs and expected
 * results. An expected match reads as start in the first sequence, start in the second, and
 * length. Elements are compared through a function given by the caller, which is plain string
 * equality except in the last test.
 */
#include "Korvane/ASR/SequenceMatcher.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

using korvane::SequenceMatch;
using korvane::SequenceMatcher;
using Words = std::vector<std::string>;

namespace {

const auto equal = [](const std::string& a, const std::string& b) { return a == b; };

} // namespace

// In the first row the suffix y, z starts at index 1 and equals the prefix at index 0, giving {1,
// 0, 2}. A single shared element is no match, so capping the overlap at 1 rules out every result.
// With the cap at 3, "b a b" fails against "a b a", and the search falls back to the two elements
// starting at index 2.
TEST(SequenceMatcher, SuffixPrefixMatchTakesTheLongestOverlapOfAtLeastTwo) {
    struct Case {
        Words previous;
        Words current;
        std::int64_t maxOverlap;
        std::optional<SequenceMatch> match;
    };
    const std::vector<Case> cases = {
        {{"x", "y", "z"}, {"y", "z", "w"}, 12, SequenceMatch{1, 0, 2}},
        {{"x", "y", "z"}, {"y", "z", "w"}, 1, std::nullopt},
        {{"x", "y"}, {"y", "w"}, 12, std::nullopt},
        {{"a", "b", "a", "b"}, {"a", "b", "a", "b", "c"}, 12, SequenceMatch{0, 0, 4}},
        {{"a", "b", "a", "b"}, {"a", "b", "a", "b", "c"}, 3, SequenceMatch{2, 0, 2}},
        {{"p", "a", "b"}, {"a", "b"}, 12, SequenceMatch{1, 0, 2}},
        {{"a", "b"}, {"a"}, 12, std::nullopt},
        {{}, {"a", "b"}, 12, std::nullopt},
        {{"a", "b"}, {"b", "a"}, 12, std::nullopt},
    };
    for (const Case& c : cases)
        EXPECT_EQ(SequenceMatcher::findSuffixPrefixMatch(c.previous, c.current, c.maxOverlap, equal), c.match);
}

// Unlike the suffix search, a run may start inside current and need not touch the end of previous.
// A boundary of 1 doesn't reach the run at index 1 of current, and zero or negative bounds yield
// no match rather than an error. Runs of one element are refused here as well.
TEST(SequenceMatcher, BoundedSubstringMatchSearchesNearTheBoundary) {
    struct Case {
        Words previous;
        Words current;
        std::int64_t maxSearchLength;
        std::int64_t boundarySearchFrames;
        std::optional<SequenceMatch> match;
    };
    const Words tenTokens = {"a", "b", "c", "d", "e", "f", "g", "h", "i", "j"};
    const std::vector<Case> cases = {
        {{"p", "q", "r", "s"}, {"x", "r", "s", "t"}, 15, 20, SequenceMatch{2, 1, 2}},
        {{"p", "q", "r", "s"}, {"x", "r", "s", "t"}, 15, 1, std::nullopt},
        {{"p", "q", "r", "s"}, {"x", "r", "s", "t"}, 15, 0, std::nullopt},
        // Only runs within the last two elements of previous are tried.
        {tenTokens, {"i", "j"}, 2, 20, SequenceMatch{8, 0, 2}},
        {tenTokens, {"h", "i"}, 2, 20, std::nullopt},
        {tenTokens, {"a", "b", "c"}, 15, 20, SequenceMatch{0, 0, 3}},
        // Longest first, then leftmost in previous, then earliest in current.
        {{"a", "b", "x", "a", "b"}, {"y", "a", "b"}, 15, 20, SequenceMatch{0, 1, 2}},
        {{"a", "b", "c"}, {"a", "b", "z", "a", "b", "c"}, 15, 20, SequenceMatch{0, 3, 3}},
        {{"a"}, {"a", "b"}, 15, 20, std::nullopt},
        {{"a", "b"}, {"a"}, 15, 20, std::nullopt},
        {{"a", "b"}, {"a", "b"}, 1, 20, std::nullopt},
        {{"a", "b"}, {"a", "b"}, 2, -3, std::nullopt},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(SequenceMatcher::findBoundedSubstringMatch(c.previous, c.current, c.maxSearchLength,
                                                             c.boundarySearchFrames, equal),
                  c.match);
    }
}

// Each matched pair is a separate entry of length 1, in ascending order. For "a b" against "b a"
// two answers of length one exist; on the tie the walk from the end steps back along right first
// and so meets b, giving {1, 0, 1}. For the doubled a, the later one is paired.
TEST(SequenceMatcher, LongestCommonSubsequenceWalksBackAlongRightOnTies) {
    struct Case {
        Words left;
        Words right;
        std::vector<SequenceMatch> matches;
    };
    const std::vector<Case> cases = {
        {{"a", "b", "c"}, {"a", "c"}, {{0, 0, 1}, {2, 1, 1}}},
        {{"a", "b"}, {"b", "a"}, {{1, 0, 1}}},
        {{"a", "b"}, {"c", "d"}, {}},
        {{"x", "a", "b", "y", "c"}, {"a", "z", "b", "c"}, {{1, 0, 1}, {2, 2, 1}, {4, 3, 1}}},
        {{"a", "a"}, {"a"}, {{1, 0, 1}}},
        {{}, {"a"}, {}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(SequenceMatcher::findLongestCommonSubsequence(c.left, c.right, equal), c.matches);
}

TEST(SequenceMatcher, TheCallersMatcherDecidesEquality) {
    struct Timed {
        int id;
        int frame;
    };
    // The tolerance includes 2: frames 12 and 14 match, while 12 and 15 in the second call don't,
    // which breaks the whole overlap.
    const auto within2 = [](const Timed& a, const Timed& b) {
        return a.id == b.id && std::abs(a.frame - b.frame) <= 2;
    };
    const std::vector<Timed> previous = {{1, 10}, {2, 11}, {3, 12}};
    // The expected value stands in parentheses because the macro would otherwise split it at the
    // commas inside the braces.
    EXPECT_EQ(
        SequenceMatcher::findSuffixPrefixMatch(previous, std::vector<Timed>{{2, 12}, {3, 14}, {4, 15}}, 12, within2),
        (SequenceMatch{1, 0, 2}));
    EXPECT_EQ(SequenceMatcher::findSuffixPrefixMatch(previous, std::vector<Timed>{{2, 12}, {3, 15}}, 12, within2),
              std::nullopt);
}
