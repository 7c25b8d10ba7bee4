#pragma once

#include <cstdint>
#include <limits>
#include <span>
#include <vector>

namespace korvane {

// Optimal one-to-one assignment of rows to columns.
struct HungarianAssignment {
    // Large enough to exceed any reduced cost, small enough that adding a few
    // of them never leaves the 64-bit range.
    static constexpr std::int64_t infinity = std::numeric_limits<std::int64_t>::max() / 4;
    // Scores are compared at this resolution once turned into costs.
    static constexpr double scoreScale = 1000000.0;

    // The column of every row of the row-major n × n matrix `costSquare`
    // such that the total cost is minimal; among equally cheap choices the
    // lowest column wins. Throws std::invalid_argument when the matrix does
    // not hold n × n costs, so a wrong size never reads outside it.
    static std::vector<std::int64_t> solve(std::span<const std::int64_t> costSquare, std::int64_t n);

    // The column of every row that maximises the total score, −1 for rows
    // left without one. Non-finite scores are worse than every finite score;
    // a row shorter than the first counts its missing cells as non-finite and
    // a longer row's extra cells are ignored.
    static std::vector<std::int64_t> maxScoreAssignment(const std::vector<std::vector<double>>& scores);
};

} // namespace korvane
