/*
 * Finds optimal one-to-one assignments with the Hungarian method on integer costs. solve adds one
 * row at a time, and keeps the rows placed so far optimal by moving them along an augmenting path.
 * maxScoreAssignment pads a score table to a square, turns scores into costs for solve, and maps
 * padding columns back to −1.
 */
#include "Korvane/Diarizer/HungarianAssignment.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>

namespace korvane {

std::vector<std::int64_t> HungarianAssignment::solve(std::span<const std::int64_t> costSquare, std::int64_t n) {
    if (n <= 0) {
        if (n == 0) return {};
        throw std::invalid_argument("An assignment needs a matrix size of at least 0.");
    }
    const auto size = static_cast<std::size_t>(n);
    // Tested by division because n × n could overflow. For n = 3, 9 costs pass, while 10 leave a
    // remainder of 1 and are refused.
    if (size > costSquare.size() || costSquare.size() / size != size || costSquare.size() % size != 0)
        throw std::invalid_argument("An assignment needs exactly n × n costs.");

    // Potentials, the row owning each column (1-based, 0 = free) and the
    // previous column on the augmenting path; index 0 is the virtual column.
    std::vector<std::int64_t> u(size + 1, 0), v(size + 1, 0);
    std::vector<std::size_t> p(size + 1, 0), way(size + 1, 0);
    // For costs {1, 2} and {1, 3}, row 1 first takes column 1. Row 2 wants it too, so the path
    // moves row 1 to column 2, giving {1, 0} at a total of 3 instead of 4.
    for (std::size_t i = 1; i <= size; ++i) {
        p[0] = i;
        std::size_t j0 = 0;
        std::vector<std::int64_t> minv(size + 1, infinity);
        std::vector<bool> used(size + 1, false);
        do {
            used[j0] = true;
            const std::size_t i0 = p[j0];
            std::int64_t delta = infinity;
            std::size_t j1 = 0;
            for (std::size_t j = 1; j <= size; ++j) {
                if (used[j]) continue;
                const std::int64_t cur = costSquare[(i0 - 1) * size + (j - 1)] - u[i0] - v[j];
                // The strict comparisons here and below keep the earlier column on a tie.
                if (cur < minv[j]) {
                    minv[j] = cur;
                    way[j] = j0;
                }
                if (minv[j] < delta) {
                    delta = minv[j];
                    j1 = j;
                }
            }
            // Shifting the potentials by delta brings the chosen column's reduced cost to 0 and
            // keeps the others non-negative.
            for (std::size_t j = 0; j <= size; ++j) {
                if (used[j]) {
                    u[p[j]] += delta;
                    v[j] -= delta;
                } else {
                    minv[j] -= delta;
                }
            }
            j0 = j1;
        } while (p[j0] != 0);
        // Walks the path back to virtual column 0, which holds row i, handing each column the row
        // of the one before it.
        do {
            const std::size_t j1 = way[j0];
            p[j0] = p[j1];
            j0 = j1;
        } while (j0 != 0);
    }

    std::vector<std::int64_t> result(size, -1);
    for (std::size_t j = 1; j <= size; ++j) {
        if (p[j] != 0) result[p[j] - 1] = static_cast<std::int64_t>(j - 1);
    }
    return result;
}

std::vector<std::int64_t> HungarianAssignment::maxScoreAssignment(const std::vector<std::vector<double>>& scores) {
    const std::size_t rows = scores.size();
    if (rows == 0) return {};
    const std::size_t cols = scores[0].size();
    if (cols == 0) return std::vector<std::int64_t>(rows, -1);

    auto cell = [&](std::size_t i, std::size_t j) { return j < scores[i].size() ? scores[i][j] : std::nan(""); };
    bool anyFinite = false;
    double hi = 0, lowest = 0;
    for (std::size_t i = 0; i < rows; ++i) {
        for (std::size_t j = 0; j < cols; ++j) {
            const double s = cell(i, j);
            if (!std::isfinite(s)) continue;
            if (!anyFinite) {
                hi = lowest = s;
                anyFinite = true;
            } else {
                hi = std::max(hi, s);
                lowest = std::min(lowest, s);
            }
        }
    }
    if (!anyFinite) hi = lowest = 0;
    // Non-finite cells rank one full point below the worst finite score. Scores 0.9, 0.4 and NaN
    // give lo = −0.6 and costs 0, 500000 and 1500000.
    const double lo = lowest - 1;

    const std::size_t n = std::max(rows, cols);
    // Padding cells may cost 0 without bias, because every full assignment uses the same number of
    // them.
    std::vector<std::int64_t> cost(n * n, 0);
    for (std::size_t i = 0; i < rows; ++i) {
        for (std::size_t j = 0; j < cols; ++j) {
            const double raw = cell(i, j);
            const double s = std::isfinite(raw) ? raw : lo;
            // llround rounds halves away from zero.
            cost[i * n + j] = static_cast<std::int64_t>(std::llround((hi - s) * scoreScale));
        }
    }
    const auto assignment = solve(cost, static_cast<std::int64_t>(n));
    std::vector<std::int64_t> result(rows);
    for (std::size_t i = 0; i < rows; ++i) {
        result[i] = assignment[i] < static_cast<std::int64_t>(cols) ? assignment[i] : -1;
    }
    return result;
}

} // namespace korvane
