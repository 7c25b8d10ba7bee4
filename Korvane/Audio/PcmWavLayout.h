#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>

namespace korvane {

// Where the samples of a WAV file lie that can be used without decoding:
// mono, signed 16-bit little-endian PCM at exactly the wanted rate.
struct PcmWavLayout {
    // Byte offset of the first sample: the start of the "data" chunk's payload.
    int64_t dataOffset = 0;
    // 16-bit samples available from `dataOffset`, cut to what the bytes hold.
    int64_t sampleCount = 0;

    bool operator==(const PcmWavLayout&) const = default;

    // None unless `data` (a whole file) is a RIFF/WAVE file whose last "fmt "
    // chunk before "data" says mono 16-bit PCM at `sampleRate`.
    static std::optional<PcmWavLayout> parse(std::span<const std::byte> data, int64_t sampleRate);

private:
    // The four bytes at `offset` as text; empty when fewer remain.
    static std::string tag(std::span<const std::byte> data, size_t offset);
};

} // namespace korvane
