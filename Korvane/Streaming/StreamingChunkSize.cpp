/*
 * Answers each question about a window size from one fixed row of numbers, so the values of a size
 * stay together. Only the frame duration is computed, from the shift and the valid frames of the
 * same row. The rows never change, so calls need no order.
 */
#include "Korvane/Streaming/StreamingChunkSize.h"

namespace korvane {

namespace {

struct ChunkGeometry {
    std::int64_t durationMs;
    std::int64_t chunkSamples;
    // Smaller than chunkSamples where windows overlap: at ms160 each window repeats the last 1280
    // samples of the one before, at ms1280 none.
    std::int64_t shiftSamples;
    std::int64_t melFrames;
    std::int64_t validOutputLen;
    std::int64_t preCacheSize;
    std::string_view subdirectory;
    Repo repo;
};

const ChunkGeometry& geometry(StreamingChunkSize size) {
    static const ChunkGeometry ms160{160, 2560, 1280, 17, 2, 16, "160ms", Repo::parakeetEou160};
    static const ChunkGeometry ms320{630, 10080, 5120, 64, 4, 9, "320ms", Repo::parakeetEou320};
    static const ChunkGeometry ms1280{1280, 20480, 20480, 129, 16, 16, "1280ms", Repo::parakeetEou1280};
    switch (size) {
    case StreamingChunkSize::ms160:
        return ms160;
    case StreamingChunkSize::ms320:
        return ms320;
    case StreamingChunkSize::ms1280:
        // Leaves for the shared return below, so a value outside the enumeration gets the ms1280
        // row too.
        break;
    }
    return ms1280;
}

} // namespace

std::int64_t durationMs(StreamingChunkSize size) {
    return geometry(size).durationMs;
}

std::int64_t chunkSamples(StreamingChunkSize size) {
    return geometry(size).chunkSamples;
}

std::int64_t shiftSamples(StreamingChunkSize size) {
    return geometry(size).shiftSamples;
}

std::int64_t melFrames(StreamingChunkSize size) {
    return geometry(size).melFrames;
}

std::int64_t validOutputLen(StreamingChunkSize size) {
    return geometry(size).validOutputLen;
}

std::int64_t preCacheSize(StreamingChunkSize size) {
    return geometry(size).preCacheSize;
}

std::string_view modelSubdirectory(StreamingChunkSize size) {
    return geometry(size).subdirectory;
}

std::int64_t frameDurationMs(StreamingChunkSize size) {
    // shift × 1000 / (valid × 16000), rounded half away from zero in
    // integers: all terms are positive.
    const std::int64_t numerator = shiftSamples(size) * 1000;
    const std::int64_t denominator = validOutputLen(size) * 16000;
    // Adding half the denominator before the truncating division does the rounding. For ms160 this
    // is (2560000 + 32000) / 64000, which is 40.5 cut to 40.
    return (2 * numerator + denominator) / (2 * denominator);
}

Repo repo(StreamingChunkSize size) {
    return geometry(size).repo;
}

} // namespace korvane
