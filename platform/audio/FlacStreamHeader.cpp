#include "platform/audio/FlacStreamHeader.h"

#include <cstring>

namespace platform::audio {

// Named, as the sources are compiled in batches.
namespace flac_header {

// "fLaC", then metadata blocks of a 4-byte header (last flag, type, 24-bit
// length), STREAMINFO first; its rate, channels, bits and total samples
// share the 64 bits from byte 18.
constexpr int64_t packedFieldAt = 18;
constexpr uint64_t totalSamplesMask = (uint64_t{1} << 36) - 1;
// A file of more metadata blocks than this before its audio is no one's.
constexpr int blockLimit = 1024;
// The block types given to the library as they are: the STREAMINFO, padding
// and the seek table it seeks with.
constexpr unsigned streamInfoType = 0;
constexpr unsigned paddingType = 1;
constexpr unsigned seekTableType = 3;

// The rate a frame header at `frame` codes: nothing where it defers to the
// STREAMINFO or cannot be read.
std::optional<uint32_t> frameSampleRate(const StreamReader& read, int64_t frame) {
    // Sync and flags (4), a coded frame number of up to 7 bytes, up to 2
    // bytes of block size and 2 of rate.
    unsigned char header[15] = {};
    if (!read(frame, header, 4)) return std::nullopt;
    if (header[0] != 0xFF || (header[1] & 0xFE) != 0xF8) return std::nullopt;
    static constexpr uint32_t coded[] = {0,     88200, 176400, 192000, 8000, 16000, 22050, 24000,
                                         32000, 44100, 48000,  96000,  0,    0,     0,     0};
    const unsigned rateCode = header[2] & 0x0F;
    if (rateCode >= 1 && rateCode <= 11) return coded[rateCode];
    if (rateCode < 12 || rateCode > 14) return std::nullopt;
    read(frame + 4, header + 4, sizeof header - 4);
    // The frame number's first byte says by its leading ones how many bytes
    // it takes, as in UTF-8.
    int numberBytes = 1;
    for (unsigned char lead = header[4]; (lead & 0x80) != 0 && numberBytes < 8; lead <<= 1) ++numberBytes;
    if (numberBytes > 1) --numberBytes;
    size_t at = 4 + static_cast<size_t>(numberBytes);
    const unsigned blockCode = header[2] >> 4;
    at += blockCode == 6 ? 1 : blockCode == 7 ? 2 : 0;
    if (at + 2 > sizeof header) return std::nullopt;
    const uint32_t value = rateCode == 12 ? header[at] : static_cast<uint32_t>(header[at] << 8 | header[at + 1]);
    return rateCode == 12 ? value * 1000 : rateCode == 13 ? value : value * 10;
}

} // namespace flac_header

uint64_t FlacStreamHeader::packedFieldWithoutTotal() const {
    return packedField & ~flac_header::totalSamplesMask;
}

std::optional<FlacStreamHeader> FlacStreamHeader::read(const StreamReader& read, int64_t length) {
    unsigned char start[flac_header::packedFieldAt + 8];
    if (length < static_cast<int64_t>(sizeof start) || !read(0, start, sizeof start)) return std::nullopt;
    if (std::memcmp(start, "fLaC", 4) != 0 || (start[4] & 0x7F) != 0) return std::nullopt;
    FlacStreamHeader header;
    header.packedFieldOffset = flac_header::packedFieldAt;
    for (int i = 0; i < 8; ++i) header.packedField = header.packedField << 8 | start[flac_header::packedFieldAt + i];
    header.totalSamples = static_cast<int64_t>(header.packedField & flac_header::totalSamplesMask);
    header.sampleRate = static_cast<uint32_t>(header.packedField >> 44);

    int64_t block = 4;
    for (int count = 0; count < flac_header::blockLimit && block <= length - 4; ++count) {
        unsigned char blockHeader[4];
        if (!read(block, blockHeader, sizeof blockHeader)) break;
        const unsigned type = blockHeader[0] & 0x7F;
        if (type != flac_header::streamInfoType && type != flac_header::paddingType &&
            type != flac_header::seekTableType) {
            header.unusedBlocks.push_back(
                {block, static_cast<unsigned char>((blockHeader[0] & 0x80) | flac_header::paddingType)});
        }
        block += 4 + (blockHeader[1] << 16 | blockHeader[2] << 8 | blockHeader[3]);
        if ((blockHeader[0] & 0x80) != 0) {
            header.firstFrameSampleRate = flac_header::frameSampleRate(read, block);
            break;
        }
    }
    return header;
}

} // namespace platform::audio
