#include "Korvane/Diarizer/Offline/Core/VBxOutput.h"

#include <set>

namespace korvane {

std::int64_t VBxOutput::activeClusterCount() const {
    if (pi.empty()) return numClusters;
    std::int64_t count = 0;
    for (double weight : pi) {
        if (weight > activeClusterEpsilon) ++count;
    }
    return count;
}

std::int64_t VBxOutput::assignedClusterCount() const {
    std::set<std::size_t> winners;
    for (const std::vector<double>& row : gamma) {
        if (row.empty()) continue;
        std::size_t winner = 0;
        // Only a strictly larger value moves the winner, so ties go to the
        // earlier cluster.
        for (std::size_t k = 1; k < row.size(); ++k) {
            if (row[k] > row[winner]) winner = k;
        }
        winners.insert(winner);
    }
    if (winners.empty()) return activeClusterCount();
    return static_cast<std::int64_t>(winners.size());
}

} // namespace korvane
