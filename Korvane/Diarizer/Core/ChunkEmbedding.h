#pragma once

#include "platform/foundation/JsonCoding.h"

#include <cstdint>
#include <string>
#include <vector>

namespace korvane {

// The embedding of one local speaker slot of one chunk, with the global
// speaker it was assigned to and the time its activity spans.
struct ChunkEmbedding {
    std::string speakerId;
    std::int64_t chunkIndex = 0;
    std::int64_t speakerIndex = 0;
    double startTimeSeconds = 0;
    double endTimeSeconds = 0;
    std::vector<float> embedding256;
    // A projected embedding; empty where the producer computes none.
    std::vector<double> rho128;

    bool operator==(const ChunkEmbedding&) const = default;

    // All seven fields under their names, all required when decoding.
    static constexpr auto jsonFields() {
        using platform::foundation::jsonField;
        return std::tuple{jsonField("speakerId", &ChunkEmbedding::speakerId),
                          jsonField("chunkIndex", &ChunkEmbedding::chunkIndex),
                          jsonField("speakerIndex", &ChunkEmbedding::speakerIndex),
                          jsonField("startTimeSeconds", &ChunkEmbedding::startTimeSeconds),
                          jsonField("endTimeSeconds", &ChunkEmbedding::endTimeSeconds),
                          jsonField("embedding256", &ChunkEmbedding::embedding256),
                          jsonField("rho128", &ChunkEmbedding::rho128)};
    }
};

} // namespace korvane
