/*
 * Checks the assignment solver and two vector helpers against small inputs whose results can be
 * worked out by hand. Integer costs go to the solver as one row-major list with its side length,
 * while floating-point scores come as rows that may differ from the columns in number; both calls
 * return one column index per row. The tests share no mutable state and can run in any order.
 */
#include "Korvane/Diarizer/HungarianAssignment.h"
#include "Korvane/Diarizer/VDSPOperations.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <stdexcept>
#include <vector>

using korvane::HungarianAssignment;
using korvane::VDSPOperations;

namespace {

constexpr double nan = std::numeric_limits<double>::quiet_NaN();
constexpr double infiniteCost = std::numeric_limits<double>::infinity();

// In {4, 1, 2, 0} row 0 takes column 1 and row 1 column 0 for 1 + 2 = 3, against 4 + 0 = 4 on the
// diagonal. Ties need a fixed outcome, or the expected vectors for equal costs would not be
// repeatable.
TEST(HungarianAssignmentTest, SolveFindsTheCheapestAssignmentAndBreaksTiesTowardsLowColumns) {
    struct Case {
        std::vector<std::int64_t> costs;
        std::int64_t n;
        std::vector<std::int64_t> expected;
    };
    const std::vector<Case> cases = {
        {{}, 0, {}},
        {{5}, 1, {0}},
        {{4, 1, 2, 0}, 2, {1, 0}},
        {{7, 7, 7, 7}, 2, {0, 1}},
        {{1, 1, 1, 1, 1, 1, 1, 1, 1}, 3, {0, 1, 2}},
        // Row 0 alone would take its cheapest column 0, but the total is lowest when it takes the dearest.
        {{1, 2, 3, 1, 10, 10, 10, 1, 10}, 3, {2, 0, 1}},
        {{-5, 0, 0, -5}, 2, {0, 1}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(HungarianAssignment::solve(c.costs, c.n), c.expected) << "n=" << c.n;
    }
}

// The list must hold exactly n × n entries: for n = 2 both 3 and 5 are refused.
TEST(HungarianAssignmentTest, SolveRefusesAMatrixOfTheWrongSize) {
    const std::vector<std::int64_t> three = {1, 2, 3};
    EXPECT_THROW(HungarianAssignment::solve(three, 2), std::invalid_argument);
    const std::vector<std::int64_t> five = {1, 2, 3, 4, 5};
    EXPECT_THROW(HungarianAssignment::solve(five, 2), std::invalid_argument);
    EXPECT_THROW(HungarianAssignment::solve(three, -1), std::invalid_argument);
}

// A row left without a column gets -1, so the result keeps one entry per row. In the short-row
// case the missing cell is bad enough that row 0 gives up its 0.9 and the total becomes 0.1 + 0.8.
TEST(HungarianAssignmentTest, MaxScoreAssignmentMaximisesTheTotalScore) {
    struct Case {
        const char* name;
        std::vector<std::vector<double>> scores;
        std::vector<std::int64_t> expected;
    };
    const std::vector<Case> cases = {
        {"square", {{0.9, 0.1}, {0.8, 0.7}}, {0, 1}},
        {"one row, two columns", {{0.1, 0.9}}, {1}},
        {"more rows: the weaker row waits", {{0.9}, {0.2}}, {0, -1}},
        {"more rows: the stronger row wins", {{0.2}, {0.9}}, {-1, 0}},
        {"no rows", {}, {}},
        {"rows without columns", {{}, {}}, {-1, -1}},
        {"an all-NaN row takes the leftover column", {{nan, nan}, {0.9, 0.1}}, {1, 0}},
        {"infinities are worse than any finite score", {{infiniteCost, 0.1}, {0.2, -infiniteCost}}, {1, 0}},
        {"nothing finite at all", {{nan, nan}, {nan, nan}}, {0, 1}},
        // Below the scale's resolution two scores cost the same; the lower column wins.
        {"differences below a millionth are ties", {{0.5, 0.5000001}}, {0}},
        // Missing cells of a short row count as the worst score.
        {"a short row", {{0.9, 0.1}, {0.8}}, {1, 0}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(HungarianAssignment::maxScoreAssignment(c.scores), c.expected) << c.name;
    }
}

TEST(VDSPOperationsTest, L2NormalizeScalesToUnitLength) {
    EXPECT_EQ(VDSPOperations::l2Normalize(std::vector<float>{3, 4}), (std::vector<float>{0.6f, 0.8f}));
    EXPECT_TRUE(VDSPOperations::l2Normalize(std::vector<float>{}).empty());
    // A zero vector has no direction, so it comes back unchanged instead of being divided by its
    // length of 0.
    EXPECT_EQ(VDSPOperations::l2Normalize(std::vector<float>{0, 0}), (std::vector<float>{0, 0}));
    // One NaN makes the length NaN, which then spreads to both components.
    const auto withNan = VDSPOperations::l2Normalize(std::vector<float>{1, std::nanf("")});
    EXPECT_TRUE(std::isnan(withNan[0]) && std::isnan(withNan[1]));
}

TEST(VDSPOperationsTest, LogSumExpStaysFiniteForLargeValues) {
    EXPECT_FLOAT_EQ(VDSPOperations::logSumExp(std::vector<float>{0, 0}), std::log(2.0f));
    // exp(1000) overflows a float; with the largest value taken out, the result is 1000 + log(1 +
    // 1).
    EXPECT_FLOAT_EQ(VDSPOperations::logSumExp(std::vector<float>{1000, 1000}), 1000.0f + std::log(2.0f));
    EXPECT_FLOAT_EQ(VDSPOperations::logSumExp(std::vector<float>{-3, 5}), 5.0f + std::log1p(std::exp(-8.0f)));
    // The sum over nothing is 0, and its logarithm is minus infinity.
    EXPECT_EQ(VDSPOperations::logSumExp(std::vector<float>{}), -std::numeric_limits<float>::infinity());
}

} // namespace
