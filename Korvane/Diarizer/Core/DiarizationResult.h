#pragma once

#include "Korvane/Diarizer/Core/ChunkEmbedding.h"
#include "Korvane/Diarizer/Core/PipelineTimings.h"
#include "Korvane/Diarizer/Core/TimedSpeakerSegment.h"

#include <map>
#include <optional>
#include <string>
#include <vector>

namespace korvane {

// Who spoke when: the timed segments, and on request the speaker database,
// the per-chunk embeddings and the stage timings.
struct DiarizationResult {
    std::vector<TimedSpeakerSegment> segments;
    // Speaker id to that speaker's current embedding.
    std::optional<std::map<std::string, std::vector<float>>> speakerDatabase;
    std::optional<std::vector<ChunkEmbedding>> chunkEmbeddings;
    std::optional<PipelineTimings> timings;
};

} // namespace korvane
