#pragma once

#include "Korvane/Audio/AudioSampleSource.h"
#include "Korvane/Diarizer/Offline/Core/SegmentationOutput.h"
#include "Korvane/Diarizer/Offline/Core/TimedEmbedding.h"

#include <cstdint>
#include <memory>
#include <vector>

namespace korvane {

// What the preparation phase produced, kept so that clustering can run on it
// later. It shares the audio source, which reconstruction reads again to
// re-embed spans.
struct PreparedDiarization {
    std::shared_ptr<const AudioSampleSource> audioSource;
    SegmentationOutput segmentation;
    // In extraction order.
    std::vector<TimedEmbedding> timedEmbeddings;
    // Supplied by the caller.
    double audioLoadingSeconds = 0.0;
    double segmentationSeconds = 0.0;
    double embeddingExtractionSeconds = 0.0;
    double prepareWallSeconds = 0.0;

    std::int64_t embeddingCount() const { return static_cast<std::int64_t>(timedEmbeddings.size()); }
    std::int64_t segmentationChunkCount() const { return segmentation.numChunks; }
};

} // namespace korvane
