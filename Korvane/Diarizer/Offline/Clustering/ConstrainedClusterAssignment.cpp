/*
 * Collects the row numbers of each window, solves each window's score rows as an assignment
 * problem of its own, and writes the chosen columns back at the original row positions. With
 * chunkIndices {0, 0, 1}, rows 0 and 1 compete for columns while row 2 may reuse either one's.
 */
#include "Korvane/Diarizer/Offline/Clustering/ConstrainedClusterAssignment.h"

#include "Korvane/Diarizer/HungarianAssignment.h"

#include <map>

namespace korvane {

std::vector<std::int64_t> ConstrainedClusterAssignment::assign(const std::vector<std::vector<double>>& scores,
                                                               const std::vector<std::int64_t>& chunkIndices) {
    std::vector<std::int64_t> result(scores.size(), unassigned);
    std::map<std::int64_t, std::vector<std::size_t>> rowsByWindow;
    for (std::size_t i = 0; i < scores.size() && i < chunkIndices.size(); ++i) {
        rowsByWindow[chunkIndices[i]].push_back(i);
    }
    for (const auto& [window, rows] : rowsByWindow) {
        std::vector<std::vector<double>> windowScores;
        windowScores.reserve(rows.size());
        for (std::size_t row : rows) windowScores.push_back(scores[row]);
        const std::vector<std::int64_t> columns = HungarianAssignment::maxScoreAssignment(windowScores);
        for (std::size_t j = 0; j < rows.size() && j < columns.size(); ++j) {
            // A negative column means no match and leaves `unassigned` in place.
            if (columns[j] >= 0) result[rows[j]] = columns[j];
        }
    }
    return result;
}

} // namespace korvane
