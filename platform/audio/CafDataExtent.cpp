#include "platform/audio/CafDataExtent.h"

#include "platform/audio/AudioDataExtent.h"
#include "platform/audio/HeaderBytes.h"

#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>

namespace platform::audio {

namespace {

using header_bytes::bigEndian;
using header_bytes::readAt;

// The file header, then chunks of a four-letter type and a big-endian
// signed 64-bit size; the data chunk starts with a 32-bit edit count.
constexpr int64_t fileHeaderBytes = 8;
constexpr int64_t chunkHeaderBytes = 12;
constexpr int64_t editCountBytes = 4;
constexpr int64_t descriptionBytes = 32;
constexpr int64_t unknownSize = -1;



} // namespace

std::optional<CafDataExtent> CafDataExtent::measure(int descriptor, int64_t fileLength, int64_t start) {
    std::array<unsigned char, fileHeaderBytes> header{};
    if (fileLength - start < fileHeaderBytes || !readAt(descriptor, start, header.data(), header.size())) {
        return std::nullopt;
    }
    if (std::memcmp(header.data(), "caff", 4) != 0 || bigEndian(header.data() + 4, 2) != 1) return std::nullopt;

    uint64_t bytesPerPacket = 0;
    int64_t offset = start + fileHeaderBytes;
    while (offset <= fileLength - chunkHeaderBytes) {
        std::array<unsigned char, chunkHeaderBytes> chunk{};
        if (!readAt(descriptor, offset, chunk.data(), chunk.size())) return std::nullopt;
        const auto size = static_cast<int64_t>(bigEndian(chunk.data() + 4, 8));
        const int64_t body = offset + chunkHeaderBytes;

        if (std::memcmp(chunk.data(), "data", 4) == 0) {
            const int64_t audioStart = body + editCountBytes;
            if (bytesPerPacket == 0 || audioStart > fileLength) return std::nullopt;
            if (size != unknownSize && size < editCountBytes) return std::nullopt;
            const int64_t present = fileLength - audioStart;
            int64_t extent = present;
            if (size != unknownSize && size - editCountBytes <= present) {
                const int64_t declaredEnd = audioStart + (size - editCountBytes);
                // Chunks after the audio that end the file: the size is
                // right. Anything else there is audio that the size did not
                // catch up with; one chunk header alone proves nothing, since
                // sample bytes easily look like one.
                if (chunksEndAtFileEnd(descriptor, declaredEnd, fileLength, ChunkForm::caf)) return std::nullopt;
            }
            extent -= extent % static_cast<int64_t>(bytesPerPacket);
            return CafDataExtent{offset + 4, extent + editCountBytes, audioStart + extent};
        }

        if (size < 0 || size > fileLength - body) return std::nullopt;
        if (std::memcmp(chunk.data(), "desc", 4) == 0 && size >= descriptionBytes) {
            std::array<unsigned char, descriptionBytes> description{};
            if (!readAt(descriptor, body, description.data(), description.size())) return std::nullopt;
            // Rate, format, flags, then bytes and frames per packet.
            const uint64_t bytes = bigEndian(description.data() + 16, 4);
            const uint64_t frames = bigEndian(description.data() + 20, 4);
            bytesPerPacket = frames > 0 ? bytes : 0;
        }
        offset = body + size;
    }
    return std::nullopt;
}

} // namespace platform::audio
