#pragma once

#include <vector>

namespace korvane {

// One chunk's speaker probabilities at the high-resolution rate.
struct Nemotron3ChunkResult {
    // Frame-major: numSpeakers values per row.
    std::vector<float> probabilities;
    int frameCount = 0;
    int numSpeakers = 0;

    bool operator==(const Nemotron3ChunkResult&) const = default;
};

} // namespace korvane
