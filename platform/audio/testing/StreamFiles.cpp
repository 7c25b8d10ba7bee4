#include "platform/audio/testing/StreamFiles.h"

#include "platform/audio/testing/SoundFiles.h"

#include <cstring>
#include <stdexcept>
#include <string>

namespace platform::audio::testing {
// Named, as the sources are compiled in batches.
namespace stream_files {

void appendLittleEndian(std::vector<uint8_t>& bytes, uint64_t value, int count) {
    for (int i = 0; i < count; ++i, value >>= 8) bytes.push_back(static_cast<uint8_t>(value));
}

} // namespace stream_files

void prependId3Tag(const std::filesystem::path& path, uint32_t bodyBytes, bool withFooter) {
    if (bodyBytes < 32 || bodyBytes >= (1u << 28)) throw std::runtime_error("an ID3v2 body of 32 bytes to 256 MB");
    const uint8_t version = withFooter ? 4 : 3;
    std::vector<uint8_t> header{'I', 'D', '3', version, 0, static_cast<uint8_t>(withFooter ? 0x10 : 0)};
    for (int shift = 21; shift >= 0; shift -= 7) header.push_back(static_cast<uint8_t>((bodyBytes >> shift) & 0x7F));
    // A title frame ("TIT2", a size, flags, Latin-1 text), then padding.
    std::vector<uint8_t> body{'T', 'I', 'T', '2', 0, 0, 0, 6, 0, 0, 0, 't', 'a', 'k', 'e', '1'};
    body.resize(bodyBytes, 0);
    std::vector<uint8_t> tagged = header;
    tagged.insert(tagged.end(), body.begin(), body.end());
    if (withFooter) {
        std::vector<uint8_t> footer = header;
        std::memcpy(footer.data(), "3DI", 3);
        tagged.insert(tagged.end(), footer.begin(), footer.end());
    }
    const auto audio = readFileBytes(path);
    tagged.insert(tagged.end(), audio.begin(), audio.end());
    writeFileBytes(path, tagged);
}

void addFlacComments(const std::filesystem::path& path, uint32_t statedCount) {
    auto bytes = readFileBytes(path);
    if (bytes.size() < 42 || std::memcmp(bytes.data(), "fLaC", 4) != 0 || (bytes[4] & 0x7F) != 0) {
        throw std::runtime_error("not a FLAC file that starts with its STREAMINFO");
    }
    const std::string vendor = "velmora";
    const std::string comment = "TITLE=take 1";
    std::vector<uint8_t> block;
    stream_files::appendLittleEndian(block, vendor.size(), 4);
    block.insert(block.end(), vendor.begin(), vendor.end());
    stream_files::appendLittleEndian(block, statedCount, 4);
    stream_files::appendLittleEndian(block, comment.size(), 4);
    block.insert(block.end(), comment.begin(), comment.end());
    // The STREAMINFO keeps its place; the new block takes over its flag of
    // being the last one.
    const bool last = (bytes[4] & 0x80) != 0;
    bytes[4] &= 0x7F;
    std::vector<uint8_t> header{static_cast<uint8_t>((last ? 0x80 : 0) | 4), 0, 0, static_cast<uint8_t>(block.size())};
    block.insert(block.begin(), header.begin(), header.end());
    bytes.insert(bytes.begin() + 42, block.begin(), block.end());
    writeFileBytes(path, bytes);
}

} // namespace platform::audio::testing
