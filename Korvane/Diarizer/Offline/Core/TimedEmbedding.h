#pragma once

#include <cstdint>
#include <vector>

namespace korvane {

// The speaker embedding of one local speaker of one window.
struct TimedEmbedding {
    std::int64_t chunkIndex = 0;
    std::int64_t speakerIndex = 0;
    // First and last (inclusive) frames whose pooling weight exceeds 0.001.
    std::int64_t startFrame = 0;
    std::int64_t endFrame = 0;
    // The pooling mask the embedding was computed with.
    std::vector<float> frameWeights;
    double startTime = 0.0;
    double endTime = 0.0;
    std::vector<float> embedding256;
    // The PLDA features of the embedding, the input of VBx.
    std::vector<double> rho128;

    bool operator==(const TimedEmbedding&) const = default;
};

} // namespace korvane
