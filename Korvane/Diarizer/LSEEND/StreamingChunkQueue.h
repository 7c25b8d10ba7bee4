#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace korvane {

// Hands out windows of a fixed size that advance by a fixed step, so that
// consecutive windows overlap by the context. Consumed values are dropped
// only when the buffer would otherwise have to grow.
struct StreamingChunkQueue {
    std::int64_t stride = 1;
    std::int64_t contextFloats = 0;
    std::int64_t chunkFloats = 0;
    std::int64_t paddedChunkFloats = 0;
    std::int64_t leftContextFloats = 0;
    std::int64_t head = 0;
    std::vector<float> buffer;

    StreamingChunkQueue(std::int64_t chunkLength, std::int64_t leftContextLength, std::int64_t rightContextLength,
                        std::int64_t stride);

    std::int64_t unreadFloats() const { return static_cast<std::int64_t>(buffer.size()) - head; }
    std::int64_t readyChunks() const;
    bool hasChunk() const { return unreadFloats() >= paddedChunkFloats; }
    bool isEmpty() const { return buffer.empty(); }

    void append(std::span<const float> values);
    // The spans point into the buffer and stay valid until the next append.
    std::optional<std::span<const float>> popNextChunk();
    std::optional<std::span<const float>> popAllChunks();
    void reset();
};

} // namespace korvane
