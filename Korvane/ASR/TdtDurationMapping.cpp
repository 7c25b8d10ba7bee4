/*
 * Looks a duration class up in the caller's table, so an index outside it ends in an error, not a
 * stray read; an empty table rejects every index.
 */
#include "Korvane/ASR/TdtDurationMapping.h"

#include "Korvane/ASR/ASRError.h"

#include <string>

namespace korvane {

std::int64_t TdtDurationMapping::mapDurationBin(std::int64_t binIndex, const std::vector<std::int64_t>& durationBins) {
    if (binIndex < 0 || static_cast<std::uint64_t>(binIndex) >= durationBins.size())
        throw ASRError::processingFailed("Duration bin index out of range: " + std::to_string(binIndex));
    return durationBins[static_cast<std::size_t>(binIndex)];
}

} // namespace korvane
