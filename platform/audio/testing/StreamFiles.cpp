/*
 * Makes unusual or inconsistent audio files from whole ones by editing their bytes in memory.
 * Apart from the remux, which ffmpeg does, a function reads its input in full before it writes, so
 * a file that fails a check stays as it was. Ogg edits first split the file into pages, and a page
 * whose bytes changed must be sealed again, since its checksum covers header and body.
 */
#include "platform/audio/testing/StreamFiles.h"

#include "platform/audio/testing/Mp4TestFiles.h"
#include "platform/audio/testing/SoundFiles.h"

#include <cstring>
#include <stdexcept>
#include <string>

namespace platform::audio::testing {
// Named, as the sources are compiled in batches.
namespace stream_files {

// Overwrites existing bytes, lowest first: 1000 over 8 bytes gives E8 03 and six zeros. A range
// past the end throws std::out_of_range; the vector never grows here.
void putLittleEndian(std::vector<uint8_t>& bytes, size_t at, uint64_t value, int count) {
    for (int i = 0; i < count; ++i, value >>= 8) bytes.at(at + static_cast<size_t>(i)) = static_cast<uint8_t>(value);
}

void appendLittleEndian(std::vector<uint8_t>& bytes, uint64_t value, int count) {
    bytes.resize(bytes.size() + static_cast<size_t>(count));
    putLittleEndian(bytes, bytes.size() - static_cast<size_t>(count), value, count);
}

// Ogg's page checksum: CRC-32 of polynomial 0x04C11DB7, neither reflected
// nor inverted, over the page with its checksum field zero.
uint32_t oggChecksum(const uint8_t* bytes, size_t count) {
    uint32_t crc = 0;
    for (size_t at = 0; at < count; ++at) {
        crc ^= uint32_t{bytes[at]} << 24;
        for (int bit = 0; bit < 8; ++bit) crc = crc & 0x80000000 ? crc << 1 ^ 0x04C11DB7 : crc << 1;
    }
    return crc;
}

// Pages: header of 27 bytes, segment lengths, body.
struct Page {
    size_t offset = 0;
    size_t bytes = 0;
};

std::vector<Page> oggPages(const std::vector<uint8_t>& file) {
    std::vector<Page> pages;
    size_t at = 0;
    while (at + 27 <= file.size() && std::memcmp(file.data() + at, "OggS", 4) == 0) {
        const size_t segments = file[at + 26];
        if (at + 27 + segments > file.size()) break;
        size_t body = 0;
        // The segment lengths add up to the body: 255 and 10 make a page of 27 + 2 + 265 = 294
        // bytes.
        for (size_t i = 0; i < segments; ++i) body += file[at + 27 + i];
        pages.push_back({at, 27 + segments + body});
        at += 27 + segments + body;
    }
    // A cut segment table or foreign bytes leave `at` short of the end, and a body cut short
    // carries it past the end; both are refused here. Callers can rely on at least one page, all
    // within the file.
    if (pages.empty() || at != file.size()) throw std::runtime_error("not an Ogg file of whole pages");
    return pages;
}

// Has to follow the last change to the page. The checksum field, bytes 22 to 25, is cleared first
// because it enters the sum as zeros.
void sealPage(uint8_t* page, size_t bytes) {
    std::memset(page + 22, 0, 4);
    const uint32_t crc = oggChecksum(page, bytes);
    for (int i = 0; i < 4; ++i) page[22 + i] = static_cast<uint8_t>(crc >> (8 * i));
}

// A page of one packet of fewer than 255 bytes (or none).
std::vector<uint8_t> oggPage(uint32_t serial, uint32_t sequence, uint8_t flags, const std::vector<uint8_t>& packet) {
    std::vector<uint8_t> page{'O', 'g', 'g', 'S', 0, flags};
    appendLittleEndian(page, 0, 8);
    appendLittleEndian(page, serial, 4);
    appendLittleEndian(page, sequence, 4);
    appendLittleEndian(page, 0, 4);
    // An empty packet has no segment, which leaves a page of 27 bytes. Otherwise the one length
    // also marks the packet's end, as 255 would say that it goes on.
    page.push_back(packet.empty() ? 0 : 1);
    if (!packet.empty()) page.push_back(static_cast<uint8_t>(packet.size()));
    page.insert(page.end(), packet.begin(), packet.end());
    sealPage(page.data(), page.size());
    return page;
}

} // namespace stream_files

void prependId3Tag(const std::filesystem::path& path, uint32_t bodyBytes, bool withFooter) {
    // The size field holds four groups of seven bits, so 28 bits at most. The lower bound keeps
    // the resize below from cutting the 16-byte title frame.
    if (bodyBytes < 32 || bodyBytes >= (1u << 28)) throw std::runtime_error("an ID3v2 body of 32 bytes to 256 MB");
    const uint8_t version = withFooter ? 4 : 3;
    std::vector<uint8_t> header{'I', 'D', '3', version, 0, static_cast<uint8_t>(withFooter ? 0x10 : 0)};
    // Seven bits a byte, highest first: 4086 becomes 0, 0, 31, 118, as 31 * 128 + 118 = 4086.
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

void joinFiles(const std::vector<std::filesystem::path>& parts, const std::filesystem::path& target) {
    std::vector<uint8_t> joined;
    for (const auto& part : parts) {
        const auto bytes = readFileBytes(part);
        joined.insert(joined.end(), bytes.begin(), bytes.end());
    }
    writeFileBytes(target, joined);
}

void setLastOggGranule(const std::filesystem::path& path, int64_t granule) {
    auto bytes = readFileBytes(path);
    const stream_files::Page last = stream_files::oggPages(bytes).back();
    // Bytes 6 to 13 of the page header; a negative position is stored in two's complement, -1 as
    // eight bytes of 0xFF.
    stream_files::putLittleEndian(bytes, last.offset + 6, static_cast<uint64_t>(granule), 8);
    stream_files::sealPage(bytes.data() + last.offset, last.bytes);
    writeFileBytes(path, bytes);
}

void addOggSkeleton(const std::filesystem::path& path) {
    const auto bytes = readFileBytes(path);
    const auto pages = stream_files::oggPages(bytes);
    // Version 3.0 of the skeleton's head: presentation and base times as
    // fractions (0/1000), no UTC time.
    std::vector<uint8_t> head{'f', 'i', 's', 'h', 'e', 'a', 'd', 0};
    stream_files::appendLittleEndian(head, 3, 2);
    stream_files::appendLittleEndian(head, 0, 2);
    // Two fractions of 16 bytes bring the 12 bytes so far to 44; the resize then fills up to 64
    // with zeros.
    for (int field = 0; field < 2; ++field) {
        stream_files::appendLittleEndian(head, 0, 8);
        stream_files::appendLittleEndian(head, 1000, 8);
    }
    head.resize(64, 0);
    constexpr uint32_t serial = 0x5EE1E70A;
    std::vector<uint8_t> out = stream_files::oggPage(serial, 0, 0x02, head);
    // Ogg wants the first pages of all streams before any other page, hence the audio's first page
    // between the skeleton's two. This counts on a file of a single stream.
    out.insert(out.end(), bytes.begin(), bytes.begin() + static_cast<long>(pages[0].bytes));
    const auto end = stream_files::oggPage(serial, 1, 0x04, {});
    out.insert(out.end(), end.begin(), end.end());
    out.insert(out.end(), bytes.begin() + static_cast<long>(pages[0].bytes), bytes.end());
    writeFileBytes(path, out);
}

std::filesystem::path remuxFlacIntoOgg(const std::filesystem::path& flac, const std::filesystem::path& target) {
    runCommand({"ffmpeg", "-nostdin", "-hide_banner", "-loglevel", "error", "-y", "-i", flac.string(), "-c:a", "copy",
                "-f", "ogg", target.string()});
    return target;
}

void addFlacComments(const std::filesystem::path& path, uint32_t statedCount) {
    auto bytes = readFileBytes(path);
    // 42 bytes are the marker (4), a block header (4) and the STREAMINFO (34), whose block type is
    // 0.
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
    // Type 4 is Vorbis comments. Only the lowest of the three length bytes is filled, so the block
    // must stay under 256 bytes; it has 4 + 7 + 4 + 4 + 12 = 31. The length is taken before the
    // header goes in front, as it excludes the header.
    std::vector<uint8_t> header{static_cast<uint8_t>((last ? 0x80 : 0) | 4), 0, 0, static_cast<uint8_t>(block.size())};
    block.insert(block.begin(), header.begin(), header.end());
    bytes.insert(bytes.begin() + 42, block.begin(), block.end());
    writeFileBytes(path, bytes);
}

} // namespace platform::audio::testing
