#include "Korvane/Audio/PcmWavLayout.h"

#include <algorithm>

namespace korvane {

namespace {

uint32_t readUInt16(std::span<const std::byte> data, size_t offset) {
    return std::to_integer<uint32_t>(data[offset]) | std::to_integer<uint32_t>(data[offset + 1]) << 8;
}

uint32_t readUInt32(std::span<const std::byte> data, size_t offset) {
    return readUInt16(data, offset) | readUInt16(data, offset + 2) << 16;
}

} // namespace

std::string PcmWavLayout::tag(std::span<const std::byte> data, size_t offset) {
    if (offset > data.size() || data.size() - offset < 4) return {};
    return {reinterpret_cast<const char*>(data.data()) + offset, 4};
}

std::optional<PcmWavLayout> PcmWavLayout::parse(std::span<const std::byte> data, int64_t sampleRate) {
    const size_t total = data.size();
    if (total < 12) return std::nullopt;
    if (tag(data, 0) != "RIFF" || tag(data, 8) != "WAVE") return std::nullopt;
    if (total < 20) return std::nullopt;

    bool formatMatches = false;
    // 64-bit positions: a chunk size near 2^32 must not wrap around.
    uint64_t header = 12;
    while (header + 8 <= total) {
        const uint64_t payload = header + 8;
        const std::string chunk = tag(data, header);
        const uint64_t size = readUInt32(data, header + 4);
        if (chunk == "data") {
            if (!formatMatches) return std::nullopt;
            return PcmWavLayout{static_cast<int64_t>(payload),
                                static_cast<int64_t>(std::min<uint64_t>(total - payload, size) / 2)};
        }
        if (chunk == "fmt ") {
            if (total < payload + 16) return std::nullopt;
            uint32_t format = readUInt16(data, payload);
            const uint32_t channels = readUInt16(data, payload + 2);
            const uint32_t rate = readUInt32(data, payload + 4);
            const uint32_t bits = readUInt16(data, payload + 14);
            // WAVE_FORMAT_EXTENSIBLE keeps the real format in the first two
            // bytes of its sub-format identifier.
            if (format == 0xFFFE && size >= 40 && total >= payload + 26) format = readUInt16(data, payload + 24);
            formatMatches = format == 1 && channels == 1 && static_cast<int64_t>(rate) == sampleRate && bits == 16;
        }
        header = payload + size + (size % 2);
        if (header + 8 > total) return std::nullopt;
    }
    return std::nullopt;
}

} // namespace korvane
