/*
 * Finds the frame-count tag in an MP3 stream's first frame: the four header bytes fix where the
 * tag must lie, and the tag's own flags decide whether its count is taken. Offsets count from the
 * stream's start, so leading file tags are not included.
 */
#include "platform/audio/Mp3XingHeader.h"

#include "platform/audio/HeaderBytes.h"

#include <cstring>

namespace platform::audio {

// Named, as the sources are compiled in batches.
namespace mp3_header {

using header_bytes::bigEndian;

constexpr uint32_t frameCountFlag = 0x1;

} // namespace mp3_header

std::optional<Mp3XingHeader> Mp3XingHeader::read(const StreamReader& read, int64_t length) {
    constexpr int64_t frame = 0;
    unsigned char header[4];
    if (length < 4 || !read(frame, header, sizeof header)) return std::nullopt;
    // Sync, a version (0: 2.5, 2: 2, 3: 1), Layer III, a rate that is one.
    const unsigned version = (header[1] >> 3) & 0x3;
    const unsigned layer = (header[1] >> 1) & 0x3;
    if (header[0] != 0xFF || (header[1] & 0xE0) != 0xE0 || version == 1 || layer != 1 || (header[2] >> 2 & 0x3) == 3) {
        return std::nullopt;
    }
    const bool mpeg1 = version == 3;
    const bool mono = header[3] >> 6 == 3;
    const bool checksum = (header[1] & 0x1) == 0;
    // The tag follows the frame's side information, where its audio would.
    const int64_t sideInformation = mpeg1 ? (mono ? 17 : 32) : (mono ? 9 : 17);
    // MPEG-1 stereo without a checksum gives 4 + 0 + 32 = 36; a checksum moves the tag to 38.
    const int64_t tag = frame + 4 + (checksum ? 2 : 0) + sideInformation;
    unsigned char fields[12];
    if (tag > length - static_cast<int64_t>(sizeof fields) || !read(tag, fields, sizeof fields)) return std::nullopt;
    if (std::memcmp(fields, "Xing", 4) != 0 && std::memcmp(fields, "Info", 4) != 0) return std::nullopt;
    Mp3XingHeader xing;
    xing.flagsOffset = tag + 4;
    xing.flags = static_cast<uint32_t>(mp3_header::bigEndian(fields + 4, 4));
    // Set even when the flag is clear, when the bytes there are not a frame count; test frameCount
    // before using it. A stored count of 0 stays distinct from an absent one.
    xing.frameCountOffset = tag + 8;
    if ((xing.flags & mp3_header::frameCountFlag) != 0) {
        xing.frameCount = static_cast<uint32_t>(mp3_header::bigEndian(fields + 8, 4));
    }
    xing.samplesPerFrame = mpeg1 ? 1152 : 576;
    return xing;
}

} // namespace platform::audio
