#pragma once

// WAV files built chunk by chunk, for the layouts no writer makes: two
// formats, two blocks of samples, placeholder and lagging sizes, unknown
// sub-formats, chunks and tags after the samples.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace platform::audio::testing {

// One chunk: its type, its body, and the size its header states (the
// body's length when absent).
struct RiffChunk {
    std::string type;
    std::vector<uint8_t> body;
    std::optional<uint32_t> statedSize;
};

// The chunk's header and its body, padded to an even length.
std::vector<uint8_t> riffChunkBytes(const RiffChunk& chunk);
// A RIFF file of `chunks`, of the form `form`.
std::vector<uint8_t> riffBytes(const std::vector<RiffChunk>& chunks, const std::string& form = "WAVE");
// An RF64 file: a ds64 chunk saying `dataSize` (and as many frames of the
// first "fmt " chunk's block alignment), then `chunks`, whose "data" chunk
// states the placeholder 0xFFFFFFFF unless it states a size of its own.
std::vector<uint8_t> rf64Bytes(std::vector<RiffChunk> chunks, uint64_t dataSize);

// A "fmt " body: the format tag, channels, rate and bits, with the byte rate
// and block alignment they make.
std::vector<uint8_t> fmtBody(uint16_t formatTag, uint16_t channels, uint32_t rate, uint16_t bits);
// The sub-format identifier's last bytes as the audio formats share them;
// a test changes one to make an identifier no library knows.
inline constexpr std::array<uint8_t, 14> sharedGuidTail = {0x00, 0x00, 0x00, 0x00, 0x10, 0x00, 0x80,
                                                           0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71};
// The extensible header's "fmt " body, whose sub-format is `subFormat`
// followed by `guidTail`.
std::vector<uint8_t> extensibleFmtBody(uint16_t subFormat, uint16_t channels, uint32_t rate, uint16_t bits,
                                       const std::array<uint8_t, 14>& guidTail = sharedGuidTail);

} // namespace platform::audio::testing
