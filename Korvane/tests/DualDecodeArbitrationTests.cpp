/*
 * Checks how one of three decodings, A, B or C, is picked from token counts, mean confidences and
 * agreement. Token lists are added to tallies, statistics() condenses three tallies into one
 * record, choose() turns that record into a choice, and probeLogLine() prints both. The threshold
 * and log tests skip the tallies and build the record by hand with probe(), while the tally test
 * runs the path up to the record.
 */
#include "Korvane/ASR/DualDecodeArbitration.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

using korvane::DecodedToken;
using korvane::DualDecodeArbitration;
using Choice = DualDecodeArbitration::Choice;
using Statistics = DualDecodeArbitration::ProbeStatistics;

namespace {

// Statistics as the probe computes them from counts and means: ratios as
// float divisions.
Statistics probe(std::int64_t nA, std::int64_t nB, std::int64_t nC, float meanA, float meanB, float meanC,
                 float agreement) {
    Statistics s;
    s.countA = nA;
    s.countB = nB;
    s.countC = nC;
    s.meanA = meanA;
    s.meanB = meanB;
    s.meanC = meanC;
    // Without tokens from A there is nothing to divide by, so the ratios and the agreement stay at
    // the defaults of Statistics and the agreement argument is ignored.
    if (nA > 0) {
        s.ratioB = static_cast<float>(nB) / static_cast<float>(nA);
        s.ratioC = static_cast<float>(nC) / static_cast<float>(nA);
        s.agreement = agreement;
    }
    return s;
}

std::vector<DecodedToken> tokens(const std::vector<std::pair<std::int64_t, std::int64_t>>& idsAndFrames,
                                 float confidence = 0.9f) {
    std::vector<DecodedToken> list;
    // The tokens of one call share a single confidence, so the expected mean of a tally can be
    // read straight from the call.
    for (const auto& [id, at] : idsAndFrames) list.push_back({id, at, confidence, 1});
    return list;
}

} // namespace

TEST(DualDecodeArbitrationTest, ChoosesAtTheEdgesOfEveryThreshold) {
    const float meanA = 0.9f;
    // The smallest float above the margin. Paired with the row that uses exactly meanA + 0.001f,
    // it shows that B must beat the margin strictly, not just reach it.
    const float justAboveMargin = std::nextafter(meanA + 0.001f, 2.0f);
    const float nan = std::numeric_limits<float>::quiet_NaN();
    struct Case {
        std::string name;
        Statistics statistics;
        Choice expected;
    };
    // With 20 tokens in A, the counts give the ratios: 23 is 1.15 and 22 is 1.1 for C; 11, 12, 18
    // and 19 are 0.55, 0.6, 0.9 and 0.95 for B. Both limits of B's range are inclusive, as are C's
    // limits for ratio, agreement and mean distance. The NaN rows expect A because ordered
    // comparisons with NaN are false.
    const std::vector<Case> cases{
        {"C at ratio 1.15 and agreement 0.75 with equal means", probe(20, 20, 23, meanA, meanA, meanA, 15.0f / 20),
         Choice::c},
        {"C with its mean 0.03 above A's", probe(20, 20, 23, meanA, meanA, meanA + 0.03f, 0.75f), Choice::c},
        {"C with its mean 0.03 below A's", probe(20, 20, 23, meanA, meanA, meanA - 0.03f, 0.75f), Choice::c},
        {"not C below ratio 1.15", probe(20, 20, 22, meanA, meanA, meanA, 1.0f), Choice::a},
        {"not C below agreement 0.75", probe(20, 20, 23, meanA, meanA, meanA, 14.0f / 20), Choice::a},
        {"not C with its mean too far off", probe(20, 20, 23, meanA, meanA, meanA + 0.031f, 1.0f), Choice::a},
        {"B at ratio 0.6 with a higher mean", probe(20, 12, 20, meanA, justAboveMargin, meanA, 1.0f), Choice::b},
        {"B at ratio 0.9 with a higher mean", probe(20, 18, 20, meanA, justAboveMargin, meanA, 1.0f), Choice::b},
        {"A when B's mean is exactly A's + 0.001", probe(20, 18, 20, meanA, meanA + 0.001f, meanA, 1.0f), Choice::a},
        {"A when B keeps too many tokens", probe(20, 19, 20, meanA, 1.0f, meanA, 1.0f), Choice::a},
        {"A when B loses too many tokens", probe(20, 11, 20, meanA, 1.0f, meanA, 1.0f), Choice::a},
        {"C is preferred to B", probe(20, 12, 23, meanA, 1.0f, meanA, 0.75f), Choice::c},
        {"A when A decoded nothing", probe(0, 5, 8, -INFINITY, 0.95f, 0.95f, 1.0f), Choice::a},
        {"NaN never selects B", probe(20, 12, 20, meanA, nan, meanA, 1.0f), Choice::a},
        {"NaN never selects C", probe(20, 20, 23, nan, meanA, meanA, 1.0f), Choice::a},
    };
    for (const Case& test : cases)
        EXPECT_EQ(DualDecodeArbitration::choose(test.statistics), test.expected) << test.name;
}

TEST(DualDecodeArbitrationTest, StatisticsComeFromTheProbeTallies) {
    DualDecodeArbitration::ProbeTally a;
    DualDecodeArbitration::ProbeTally b;
    DualDecodeArbitration::ProbeTally c;
    // Window 1: C holds A's tokens 5 and 6 within 12 frames, token 7 only 13
    // frames off. Window 2: one C token matches both of A's equal tokens.
    a.add(tokens({{5, 100}, {6, 110}, {7, 120}}));
    // The tokens are deliberately not in frame order: 6 is 12 frames late, 5 is 12 early and 7 is
    // 13 late. At a tolerance of 12 the first two match, so matching goes by id and distance, not
    // by position.
    c.add(tokens({{6, 122}, {5, 88}, {7, 133}}));
    b.add(tokens({{5, 100}}, 0.95f));
    a.add(tokens({{8, 300}, {8, 301}}));
    c.add(tokens({{8, 300}}));
    // An empty window changes neither B's count nor its mean.
    b.add({});

    const Statistics s =
        DualDecodeArbitration::statistics(a, b, c, DualDecodeArbitration::agreementToleranceFrames(2.0));
    EXPECT_EQ(s.countA, 5);
    EXPECT_EQ(s.countB, 1);
    EXPECT_EQ(s.countC, 4);
    EXPECT_FLOAT_EQ(s.meanA, 0.9f);
    EXPECT_FLOAT_EQ(s.meanB, 0.95f);
    EXPECT_FLOAT_EQ(s.ratioB, 0.2f);
    EXPECT_FLOAT_EQ(s.ratioC, 0.8f);
    // Agreement is counted over A's tokens: two matches from window 1 and two from window 2 make 4
    // of 5, although a single C token serves both matches in window 2.
    EXPECT_FLOAT_EQ(s.agreement, 4.0f / 5);

    // Nothing decoded by A: the ratios and the agreement count as 1.
    const DualDecodeArbitration::ProbeTally empty;
    const Statistics none = DualDecodeArbitration::statistics(empty, empty, empty, 12);
    // Equality works here because the mean of nothing is minus infinity, which equals itself; a
    // NaN mean would make the comparison fail.
    EXPECT_EQ(none, probe(0, 0, 0, -INFINITY, -INFINITY, -INFINITY, 1.0f));
}

TEST(DualDecodeArbitrationTest, TheAgreementToleranceIsHalfTheOverlapInWholeFrames) {
    EXPECT_EQ(DualDecodeArbitration::agreementToleranceFrames(2.0), 12);
    EXPECT_EQ(DualDecodeArbitration::agreementToleranceFrames(1.0), 6);
    // A short overlap rounds down to 0, which leaves room for matches on the same frame only.
    EXPECT_EQ(DualDecodeArbitration::agreementToleranceFrames(0.1), 0);
}

TEST(DualDecodeArbitrationTest, TheProbeLineWritesCountsMeansRatiosAndTheChoice) {
    EXPECT_EQ(DualDecodeArbitration::probeLogLine(probe(0, 0, 0, -INFINITY, -INFINITY, -INFINITY, 1.0f), Choice::a),
              "[dual-decode probe] A=(n=0, conf=-inf) B=(n=0, conf=-inf) C=(n=0, conf=-inf) B/A=1.0 C/A=1.0 "
              "C-agree=1.0 -> A");
    // The ratios are floats yet print in short form, 12/20 as 0.6 and 23/20 as 1.15, and whole
    // values such as 1.0 above keep one decimal. The letter after the arrow comes from the second
    // argument.
    EXPECT_EQ(DualDecodeArbitration::probeLogLine(probe(20, 12, 23, 0.9f, 0.95f, 0.9f, 0.75f), Choice::c),
              "[dual-decode probe] A=(n=20, conf=0.9) B=(n=12, conf=0.95) C=(n=23, conf=0.9) B/A=0.6 C/A=1.15 "
              "C-agree=0.75 -> C");
}
