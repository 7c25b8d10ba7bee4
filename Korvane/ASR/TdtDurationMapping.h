#pragma once

#include <cstdint>
#include <vector>

namespace korvane {

struct TdtDurationMapping {
    // The encoder frames of a duration class. Throws
    // ASRError(processingFailed) for an index outside the table.
    static std::int64_t mapDurationBin(std::int64_t binIndex, const std::vector<std::int64_t>& durationBins);
};

} // namespace korvane
