#pragma once

// WAV files built chunk by chunk, for the layouts no writer makes: two
// formats, two blocks of samples, placeholder sizes, unknown sub-formats.

#include <algorithm>
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace korvane::testing {

using Bytes = std::vector<uint8_t>;

inline void put16(Bytes& out, uint32_t value) {
    out.push_back(static_cast<uint8_t>(value));
    out.push_back(static_cast<uint8_t>(value >> 8));
}

inline void put32(Bytes& out, uint32_t value) {
    put16(out, value & 0xFFFF);
    put16(out, value >> 16);
}

struct Chunk {
    std::string tag;
    Bytes payload;
    // The size field; the payload's length when absent.
    std::optional<uint32_t> declaredSize;
};

inline Bytes fmtPayload(uint32_t format, uint32_t channels, uint32_t rate, uint32_t bits) {
    Bytes out;
    put16(out, format);
    put16(out, channels);
    put32(out, rate);
    put32(out, rate * channels * bits / 8);
    put16(out, channels * bits / 8);
    put16(out, bits);
    return out;
}

// The sub-format identifier's last bytes as the audio formats share them;
// a test changes one to make an identifier no library knows.
constexpr std::array<uint8_t, 14> sharedGuidTail = {0x00, 0x00, 0x00, 0x00, 0x10, 0x00, 0x80,
                                                    0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71};

inline Bytes extensiblePayload(uint32_t subFormat, uint32_t channels, uint32_t rate, uint32_t bits,
                               std::array<uint8_t, 14> guidTail = sharedGuidTail) {
    Bytes out = fmtPayload(0xFFFE, channels, rate, bits);
    put16(out, 22);   // extension size
    put16(out, bits); // valid bits
    put32(out, 0x4);  // channel mask
    put16(out, subFormat);
    out.insert(out.end(), guidTail.begin(), guidTail.end());
    return out;
}

// `count` 16-bit samples, sample i being (i + seed) * 3.
inline Bytes pcm16Samples(size_t count, size_t seed = 0) {
    Bytes out;
    for (size_t i = 0; i < count; ++i) put16(out, static_cast<uint32_t>((i + seed) * 3));
    return out;
}

// What pcm16Samples holds, as the readers give it.
inline std::vector<float> pcm16Values(size_t count, size_t seed = 0) {
    std::vector<float> values;
    for (size_t i = 0; i < count; ++i) {
        values.push_back(static_cast<float>(static_cast<int16_t>(static_cast<uint16_t>((i + seed) * 3))) / 32768.0f);
    }
    return values;
}

// A RIFF file of `chunks`, each padded to an even length.
inline Bytes riff(const std::vector<Chunk>& chunks, const char* form = "WAVE") {
    Bytes body;
    for (const auto& chunk : chunks) {
        body.insert(body.end(), chunk.tag.begin(), chunk.tag.end());
        put32(body, chunk.declaredSize.value_or(static_cast<uint32_t>(chunk.payload.size())));
        body.insert(body.end(), chunk.payload.begin(), chunk.payload.end());
        if (chunk.payload.size() % 2 == 1) body.push_back(0);
    }
    Bytes out = {'R', 'I', 'F', 'F'};
    put32(out, static_cast<uint32_t>(body.size() + 4));
    out.insert(out.end(), form, form + 4);
    out.insert(out.end(), body.begin(), body.end());
    return out;
}

// An RF64 file of one "fmt " chunk and the samples, its 64-bit sizes in the
// "ds64" chunk: the samples' size there is `dataSize`, the data chunk's own
// size field the placeholder 0xFFFFFFFF.
inline Bytes rf64(const Bytes& format, const Bytes& samples, uint64_t dataSize) {
    const auto put64 = [](Bytes& out, uint64_t value) {
        put32(out, static_cast<uint32_t>(value));
        put32(out, static_cast<uint32_t>(value >> 32));
    };
    Bytes sizes;
    const uint64_t riffSize = 4 + (8 + 28) + (8 + format.size()) + (8 + samples.size());
    put64(sizes, riffSize);
    put64(sizes, dataSize);
    put64(sizes, samples.size() / 2); // sample count
    put32(sizes, 0);                  // no table of other sizes
    Bytes out = riff({{"ds64", sizes}, {"fmt ", format}, {"data", samples, 0xFFFFFFFF}});
    const Bytes head = {'R', 'F', '6', '4', 0xFF, 0xFF, 0xFF, 0xFF};
    std::copy(head.begin(), head.end(), out.begin());
    return out;
}

} // namespace korvane::testing
