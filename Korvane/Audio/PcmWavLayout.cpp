#include "Korvane/Audio/PcmWavLayout.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <string_view>

namespace korvane {

namespace {

constexpr uint32_t plainPcm = 1;
constexpr uint32_t extensible = 0xFFFE;
// The extensible header's sub-format for integer PCM, as it lies in the file.
constexpr std::array<uint8_t, 16> pcmSubFormat = {0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x10, 0x00,
                                                  0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71};
// A data size that says nothing about where the samples end.
constexpr uint32_t unknownSizes[] = {0, 0xFFFFFFFF};

uint32_t readUInt16(std::span<const std::byte> data, size_t offset) {
    return std::to_integer<uint32_t>(data[offset]) | std::to_integer<uint32_t>(data[offset + 1]) << 8;
}

uint32_t readUInt32(std::span<const std::byte> data, size_t offset) {
    return readUInt16(data, offset) | readUInt16(data, offset + 2) << 16;
}

std::string_view tagOf(std::span<const std::byte> bytes) {
    return {reinterpret_cast<const char*>(bytes.data()), 4};
}

// Whether a "fmt " payload says mono 16-bit integer PCM at `sampleRate`;
// none when it is too short to say (the file is then not one to read in place).
std::optional<bool> formatMatches(std::span<const std::byte> payload, int64_t sampleRate) {
    if (payload.size() < 16) return std::nullopt;
    const uint32_t format = readUInt16(payload, 0);
    const uint32_t channels = readUInt16(payload, 2);
    const uint32_t rate = readUInt32(payload, 4);
    const uint32_t bits = readUInt16(payload, 14);
    bool pcm = format == plainPcm;
    if (format == extensible) {
        // The whole identifier decides: one that only starts like PCM's
        // names a format the audio library does not read.
        if (payload.size() < 40 || readUInt16(payload, 16) < 22) return std::nullopt;
        pcm = std::memcmp(payload.data() + 24, pcmSubFormat.data(), pcmSubFormat.size()) == 0;
    }
    return pcm && channels == 1 && static_cast<int64_t>(rate) == sampleRate && bits == 16;
}

} // namespace

std::optional<PcmWavLayout> PcmWavLayout::parse(std::span<const std::byte> data, int64_t sampleRate) {
    const ByteReader read = [data](uint64_t offset, std::span<std::byte> into) -> size_t {
        if (offset >= data.size()) return 0;
        const size_t count = std::min<uint64_t>(into.size(), data.size() - offset);
        std::memcpy(into.data(), data.data() + offset, count);
        return count;
    };
    return parse(read, data.size(), sampleRate);
}

std::optional<PcmWavLayout> PcmWavLayout::parse(const ByteReader& read, uint64_t fileSize, int64_t sampleRate) {
    std::array<std::byte, 12> riff{};
    if (fileSize < 20 || read(0, riff) != riff.size()) return std::nullopt;
    if (tagOf(std::span(riff).first(4)) != "RIFF" || tagOf(std::span(riff).subspan(8)) != "WAVE") return std::nullopt;

    bool formatSeen = false;
    bool formatFits = false;
    std::optional<PcmWavLayout> layout;
    // 64-bit positions: a chunk size near 2^32 must not wrap around.
    uint64_t header = 12;
    while (header + 8 <= fileSize) {
        std::array<std::byte, 8> chunk{};
        if (read(header, chunk) != chunk.size()) return std::nullopt;
        const std::string_view tag = tagOf(chunk);
        const uint64_t size = readUInt32(chunk, 4);
        const uint64_t payload = header + 8;
        // A second format or a second block of samples leaves it open which
        // one is meant, and a format after the samples came too late.
        if (tag == "fmt ") {
            if (formatSeen || layout) return std::nullopt;
            formatSeen = true;
            std::array<std::byte, 40> fields{};
            const size_t wanted = std::min<uint64_t>(size, fields.size());
            if (payload + wanted > fileSize || read(payload, std::span(fields).first(wanted)) != wanted) {
                return std::nullopt;
            }
            const auto matches = formatMatches(std::span(fields).first(wanted), sampleRate);
            if (!matches) return std::nullopt;
            formatFits = *matches;
        } else if (tag == "data") {
            if (layout || !formatFits) return std::nullopt;
            const uint64_t available = fileSize - payload;
            const bool toTheEnd = std::ranges::find(unknownSizes, size) != std::end(unknownSizes);
            layout = PcmWavLayout{static_cast<int64_t>(payload),
                                  static_cast<int64_t>((toTheEnd ? available : std::min(available, size)) / 2)};
            if (toTheEnd || size >= available) return layout;
        }
        const uint64_t next = payload + size + (size % 2);
        // Bytes after the samples that are no whole chunk are not read as one.
        if (next + 8 > fileSize) return layout;
        header = next;
    }
    return layout;
}

} // namespace korvane
