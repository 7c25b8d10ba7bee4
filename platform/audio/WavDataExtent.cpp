#include "platform/audio/WavDataExtent.h"

#include "platform/audio/HeaderBytes.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace platform::audio {

// Named, as the sources are compiled in batches.
namespace wav_extent {

using header_bytes::littleEndian;
using header_bytes::readAt;

constexpr int64_t riffHeaderBytes = 12;
constexpr int64_t chunkHeaderBytes = 8;
// A header of more chunks than this before its audio is no recording's.
constexpr int chunkLimit = 4096;
constexpr uint64_t sizeToTheEnd = 0xFFFFFFFF;



} // namespace wav_extent

std::optional<WavDataExtent> WavDataExtent::measure(int descriptor, int64_t fileLength, int64_t start) {
    unsigned char header[wav_extent::riffHeaderBytes];
    if (fileLength - start < wav_extent::riffHeaderBytes ||
        !wav_extent::readAt(descriptor, start, header, sizeof header))
        return std::nullopt;
    const bool rf64 = std::memcmp(header, "RF64", 4) == 0;
    if ((!rf64 && std::memcmp(header, "RIFF", 4) != 0) || std::memcmp(header + 8, "WAVE", 4) != 0) {
        return std::nullopt;
    }
    // RF64 keeps its sizes in the ds64 chunk: riff size, data size, sample
    // count, each 64 bits.
    std::optional<int64_t> ds64DataSizeField;
    int64_t offset = start + wav_extent::riffHeaderBytes;
    for (int chunk = 0; chunk < wav_extent::chunkLimit && offset <= fileLength - wav_extent::chunkHeaderBytes;
         ++chunk) {
        unsigned char chunkHeader[wav_extent::chunkHeaderBytes];
        if (!wav_extent::readAt(descriptor, offset, chunkHeader, sizeof chunkHeader)) return std::nullopt;
        const uint64_t size = wav_extent::littleEndian(chunkHeader + 4, 4);
        const int64_t body = offset + wav_extent::chunkHeaderBytes;
        if (rf64 && std::memcmp(chunkHeader, "ds64", 4) == 0 && size >= 16) ds64DataSizeField = body + 8;
        if (std::memcmp(chunkHeader, "data", 4) == 0) {
            const auto rest = static_cast<uint64_t>(fileLength - body);
            if (!rf64) {
                if (size != 0 && size != wav_extent::sizeToTheEnd) return std::nullopt;
                // The most a 32-bit size can say, in whole 8-byte steps so
                // that no frame of up to 8 bytes is cut by it.
                return WavDataExtent{offset + 4, 4, std::min<uint64_t>(rest, wav_extent::sizeToTheEnd - 7)};
            }
            if (!ds64DataSizeField) return std::nullopt;
            unsigned char field[8];
            if (!wav_extent::readAt(descriptor, *ds64DataSizeField, field, sizeof field)) return std::nullopt;
            const uint64_t dataSize = wav_extent::littleEndian(field, 8);
            if (dataSize != 0 && dataSize != wav_extent::sizeToTheEnd) return std::nullopt;
            return WavDataExtent{*ds64DataSizeField, 8, rest};
        }
        // A size past the file ends the walk: no data chunk follows.
        if (size > static_cast<uint64_t>(fileLength - body)) return std::nullopt;
        offset = body + static_cast<int64_t>(size + size % 2);
    }
    return std::nullopt;
}

} // namespace platform::audio
