/*
 * Buffers floats in one vector and hands out views into it, with head marking the first unread
 * value. The constructor and reset() both start the buffer with zeros for the left context, so the
 * first window needs only its chunk and right context from the caller. Each pop moves head past
 * whole chunks and leaves the context unread for the next window.
 */
#include "Korvane/Diarizer/LSEEND/StreamingChunkQueue.h"

#include <algorithm>

namespace korvane {

StreamingChunkQueue::StreamingChunkQueue(std::int64_t chunkLength, std::int64_t leftContextLength,
                                         std::int64_t rightContextLength, std::int64_t stride)
    : stride(stride), contextFloats((leftContextLength + rightContextLength) * stride),
      chunkFloats(chunkLength * stride), paddedChunkFloats(chunkFloats + contextFloats),
      leftContextFloats(leftContextLength * stride) {
    buffer.reserve(static_cast<std::size_t>(std::max<std::int64_t>(0, 2 * paddedChunkFloats)));
    buffer.assign(static_cast<std::size_t>(std::max<std::int64_t>(0, leftContextFloats)), 0.0f);
}

std::int64_t StreamingChunkQueue::readyChunks() const {
    if (chunkFloats <= 0) return 0;
    return std::max<std::int64_t>(0, (unreadFloats() - contextFloats) / chunkFloats);
}

void StreamingChunkQueue::append(std::span<const float> values) {
    // Erasing shifts the unread values to the front, which costs a move, so it waits until the
    // spare capacity is used up.
    if (buffer.size() + values.size() > buffer.capacity() && head > 0) {
        buffer.erase(buffer.begin(), buffer.begin() + head);
        head = 0;
    }
    buffer.insert(buffer.end(), values.begin(), values.end());
}

std::optional<std::span<const float>> StreamingChunkQueue::popNextChunk() {
    if (unreadFloats() < paddedChunkFloats) return std::nullopt;
    const std::span<const float> window(buffer.data() + head, static_cast<std::size_t>(paddedChunkFloats));
    head += chunkFloats;
    return window;
}

std::optional<std::span<const float>> StreamingChunkQueue::popAllChunks() {
    if (unreadFloats() < paddedChunkFloats || chunkFloats <= 0) return std::nullopt;
    // With 4-float chunks and 3 context floats, 11 unread floats give (11 - 3) / 4 = 2 chunks: the
    // slice holds 2 * 4 + 3 = 11 floats, head moves by 8 and 3 floats stay unread.
    const std::int64_t count = (unreadFloats() - contextFloats) / chunkFloats;
    const std::span<const float> slice(buffer.data() + head,
                                       static_cast<std::size_t>(count * chunkFloats + contextFloats));
    head += count * chunkFloats;
    return slice;
}

void StreamingChunkQueue::reset() {
    head = 0;
    buffer.clear();
    buffer.resize(static_cast<std::size_t>(std::max<std::int64_t>(0, leftContextFloats)), 0.0f);
}

} // namespace korvane
