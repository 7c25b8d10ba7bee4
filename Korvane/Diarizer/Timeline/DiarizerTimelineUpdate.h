#pragma once

#include "Korvane/Diarizer/Timeline/DiarizerChunkResult.h"
#include "Korvane/Diarizer/Timeline/DiarizerSegment.h"

#include <vector>

namespace korvane {

// What one change of a timeline produced.
struct DiarizerTimelineUpdate {
    // Segments closed for good by this change.
    std::vector<DiarizerSegment> finalizedSegments;
    // The complete current tentative picture.
    std::vector<DiarizerSegment> tentativeSegments;
    DiarizerChunkResult chunkResult;
};

} // namespace korvane
