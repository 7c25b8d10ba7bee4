/*
 * Builds RIFF and RF64 files in memory as byte vectors, numbers low byte first. riffBytes joins
 * the output of riffChunkBytes behind a 12-byte header. rf64Bytes puts a ds64 chunk in front, goes
 * through riffBytes too, and then overwrites header fields at fixed offsets, which hold only while
 * ds64 stays first. The two functions for "fmt " bodies supply chunk contents, the extensible one
 * by appending to the plain one.
 */
#include "platform/audio/testing/RiffChunks.h"

namespace platform::audio::testing {
namespace {

// Bits above `count` bytes are dropped: 0x1234 in 2 bytes appends 34 12.
void putLittleEndian(std::vector<uint8_t>& bytes, uint64_t value, int count) {
    for (int i = 0; i < count; ++i, value >>= 8) bytes.push_back(static_cast<uint8_t>(value));
}

// Byte by byte: g++ 12 takes an insert of the four into an empty vector for
// an overflow.
void putTag(std::vector<uint8_t>& bytes, const std::string& tag) {
    // A shorter tag is filled up with spaces, a longer one cut, so the header keeps its length.
    for (size_t i = 0; i < 4; ++i) bytes.push_back(static_cast<uint8_t>(i < tag.size() ? tag[i] : ' '));
}

} // namespace

std::vector<uint8_t> riffChunkBytes(const RiffChunk& chunk) {
    std::vector<uint8_t> bytes;
    putTag(bytes, chunk.type);
    // The size leaves out the pad byte: a 3-byte body states 3 but takes 8 + 3 + 1 = 12 bytes.
    putLittleEndian(bytes, chunk.statedSize.value_or(static_cast<uint32_t>(chunk.body.size())), 4);
    bytes.insert(bytes.end(), chunk.body.begin(), chunk.body.end());
    if (chunk.body.size() % 2 != 0) bytes.push_back(0);
    return bytes;
}

std::vector<uint8_t> riffBytes(const std::vector<RiffChunk>& chunks, const std::string& form) {
    std::vector<uint8_t> body;
    for (const RiffChunk& chunk : chunks) {
        const auto bytes = riffChunkBytes(chunk);
        body.insert(body.end(), bytes.begin(), bytes.end());
    }
    std::vector<uint8_t> bytes;
    putTag(bytes, "RIFF");
    // The 4 counts the form tag, which stands after the size field.
    putLittleEndian(bytes, body.size() + 4, 4);
    putTag(bytes, form);
    bytes.insert(bytes.end(), body.begin(), body.end());
    return bytes;
}

std::vector<uint8_t> rf64Bytes(std::vector<RiffChunk> chunks, uint64_t dataSize) {
    uint64_t blockAlign = 0;
    for (RiffChunk& chunk : chunks) {
        if (chunk.type == "fmt " && chunk.body.size() >= 14 && blockAlign == 0) {
            // Block alignment sits in bytes 12 and 13 of the body, low byte first.
            blockAlign = chunk.body[12] | uint64_t{chunk.body[13]} << 8;
        }
        if (chunk.type == "data" && !chunk.statedSize) chunk.statedSize = 0xFFFFFFFF;
    }
    // The RIFF size (set below), the data size, the frames, no table of
    // other sizes.
    std::vector<uint8_t> sizes;
    putLittleEndian(sizes, 0, 8);
    putLittleEndian(sizes, dataSize, 8);
    // 32000 bytes at a block alignment of 2 make 16000 frames; without a usable "fmt " chunk the
    // count is 0 instead of a division by zero.
    putLittleEndian(sizes, blockAlign ? dataSize / blockAlign : 0, 8);
    putLittleEndian(sizes, 0, 4);
    chunks.insert(chunks.begin(), RiffChunk{"ds64", sizes, std::nullopt});
    std::vector<uint8_t> bytes = riffBytes(chunks);
    const uint64_t riffSize = bytes.size() - 8;
    for (int i = 0; i < 4; ++i) bytes[4 + static_cast<size_t>(i)] = 0xFF;
    // Byte 20 is the start of the ds64 body: 12 bytes of file header, then 8 of chunk header.
    for (int i = 0; i < 8; ++i) bytes[20 + static_cast<size_t>(i)] = static_cast<uint8_t>(riffSize >> (8 * i));
    const std::string rf64 = "RF64";
    for (size_t i = 0; i < 4; ++i) bytes[i] = static_cast<uint8_t>(rf64[i]);
    return bytes;
}

std::vector<uint8_t> fmtBody(uint16_t formatTag, uint16_t channels, uint32_t rate, uint16_t bits) {
    // Bits round up to whole bytes: 12 bits in stereo give 2 * 2 = 4.
    const uint32_t blockAlign = uint32_t{channels} * ((bits + 7u) / 8u);
    std::vector<uint8_t> body;
    putLittleEndian(body, formatTag, 2);
    putLittleEndian(body, channels, 2);
    putLittleEndian(body, rate, 4);
    putLittleEndian(body, uint64_t{rate} * blockAlign, 4);
    putLittleEndian(body, blockAlign, 2);
    putLittleEndian(body, bits, 2);
    return body;
}

std::vector<uint8_t> extensibleFmtBody(uint16_t subFormat, uint16_t channels, uint32_t rate, uint16_t bits,
                                       const std::array<uint8_t, 14>& guidTail) {
    std::vector<uint8_t> body = fmtBody(0xFFFE, channels, rate, bits);
    // 22 is the 2 + 4 + 2 + 14 bytes that follow.
    putLittleEndian(body, 22, 2);   // the extension's size
    putLittleEndian(body, bits, 2); // valid bits
    putLittleEndian(body, 0x4, 4);  // channel mask
    putLittleEndian(body, subFormat, 2);
    body.insert(body.end(), guidTail.begin(), guidTail.end());
    return body;
}

} // namespace platform::audio::testing
