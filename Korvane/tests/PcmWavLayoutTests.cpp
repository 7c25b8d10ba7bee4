#include "Korvane/Audio/PcmWavLayout.h"

#include "AudioFixtures.h"
#include "platform/testing/TemporaryDirectory.h"

#include <gtest/gtest.h>

#include <string>

namespace korvane {
namespace {

using Bytes = std::vector<uint8_t>;

void put16(Bytes& out, uint32_t value) {
    out.push_back(static_cast<uint8_t>(value));
    out.push_back(static_cast<uint8_t>(value >> 8));
}

void put32(Bytes& out, uint32_t value) {
    put16(out, value & 0xFFFF);
    put16(out, value >> 16);
}

struct Chunk {
    std::string tag;
    Bytes payload;
    // The size field; the payload's length when absent.
    std::optional<uint32_t> declaredSize;
};

Bytes fmtPayload(uint32_t format, uint32_t channels, uint32_t rate, uint32_t bits) {
    Bytes out;
    put16(out, format);
    put16(out, channels);
    put32(out, rate);
    put32(out, rate * channels * bits / 8);
    put16(out, channels * bits / 8);
    put16(out, bits);
    return out;
}

Bytes extensiblePayload(uint32_t subFormat, uint32_t channels, uint32_t rate, uint32_t bits) {
    Bytes out = fmtPayload(0xFFFE, channels, rate, bits);
    put16(out, 22);   // extension size
    put16(out, bits); // valid bits
    put32(out, 0x4);  // channel mask
    put16(out, subFormat);
    const uint8_t guidTail[14] = {0x00, 0x00, 0x00, 0x00, 0x10, 0x00, 0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71};
    out.insert(out.end(), guidTail, guidTail + 14);
    return out;
}

Bytes samples(size_t count) {
    Bytes out;
    for (size_t i = 0; i < count; ++i) put16(out, static_cast<uint32_t>(i * 3));
    return out;
}

Bytes riff(const std::vector<Chunk>& chunks, const char* form = "WAVE") {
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

std::optional<PcmWavLayout> parse(const Bytes& bytes, int64_t rate) {
    return PcmWavLayout::parse(std::as_bytes(std::span(bytes)), rate);
}

TEST(PcmWavLayout, FindsTheSamplesOfMono16BitFilesAtTheWantedRate) {
    const Bytes canonicalFmt = fmtPayload(1, 1, 16000, 16);
    Bytes odd = samples(100);
    odd.push_back(0x7F); // a data chunk of 201 bytes
    struct Case {
        const char* name;
        Bytes bytes;
        int64_t rate;
        std::optional<PcmWavLayout> expected;
    };
    const Case cases[] = {
        {"canonical", riff({{"fmt ", canonicalFmt}, {"data", samples(100)}}), 16000, PcmWavLayout{44, 100}},
        {"other rate", riff({{"fmt ", canonicalFmt}, {"data", samples(100)}}), 44100, std::nullopt},
        {"stereo", riff({{"fmt ", fmtPayload(1, 2, 16000, 16)}, {"data", samples(100)}}), 16000, std::nullopt},
        {"24-bit", riff({{"fmt ", fmtPayload(1, 1, 16000, 24)}, {"data", samples(99)}}), 16000, std::nullopt},
        {"float", riff({{"fmt ", fmtPayload(3, 1, 16000, 16)}, {"data", samples(100)}}), 16000, std::nullopt},
        {"extensible PCM", riff({{"fmt ", extensiblePayload(1, 1, 16000, 16)}, {"data", samples(10)}}), 16000,
         PcmWavLayout{68, 10}},
        {"extensible float", riff({{"fmt ", extensiblePayload(3, 1, 16000, 16)}, {"data", samples(10)}}), 16000,
         std::nullopt},
        {"odd chunk with pad byte",
         riff({{"fmt ", canonicalFmt}, {"LIST", {'a', 'b', 'c', 'd', 'e'}}, {"data", samples(100)}}), 16000,
         PcmWavLayout{58, 100}},
        {"data size beyond the file", riff({{"fmt ", canonicalFmt}, {"data", samples(100), 0xFFFFFFFF}}), 16000,
         PcmWavLayout{44, 100}},
        {"odd data size", riff({{"fmt ", canonicalFmt}, {"data", odd}}), 16000, PcmWavLayout{44, 100}},
        {"empty data", riff({{"fmt ", canonicalFmt}, {"data", {}}}), 16000, PcmWavLayout{44, 0}},
        {"data before fmt", riff({{"data", samples(100)}, {"fmt ", canonicalFmt}}), 16000, std::nullopt},
        {"no fmt", riff({{"LIST", {'x', 'y'}}, {"data", samples(100)}}), 16000, std::nullopt},
        {"later fmt wins", riff({{"fmt ", canonicalFmt}, {"fmt ", fmtPayload(1, 2, 16000, 16)}, {"data", samples(4)}}),
         16000, std::nullopt},
        {"no data", riff({{"fmt ", canonicalFmt}}), 16000, std::nullopt},
        {"short fmt", riff({{"fmt ", Bytes(canonicalFmt.begin(), canonicalFmt.begin() + 12), 16}}), 16000,
         std::nullopt},
        {"chunk past the end", riff({{"fmt ", canonicalFmt}, {"LIST", {1, 2}, 1000}, {"data", samples(4)}}), 16000,
         std::nullopt},
        {"chunk size near 4 GiB", riff({{"fmt ", canonicalFmt}, {"LIST", {1, 2}, 0xFFFFFFF0}, {"data", samples(4)}}),
         16000, std::nullopt},
        {"not WAVE", riff({{"fmt ", canonicalFmt}, {"data", samples(4)}}, "AVI "), 16000, std::nullopt},
        {"not RIFF", Bytes{'R', 'I', 'F', 'X', 0, 0, 0, 0, 'W', 'A', 'V', 'E', 0, 0, 0, 0, 0, 0, 0, 0}, 16000,
         std::nullopt},
        {"only the RIFF header", riff({}), 16000, std::nullopt},
        {"eleven bytes", Bytes{'R', 'I', 'F', 'F', 0, 0, 0, 0, 'W', 'A', 'V'}, 16000, std::nullopt},
        {"empty", Bytes{}, 16000, std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(parse(c.bytes, c.rate), c.expected) << c.name;
}

TEST(PcmWavLayout, RecognisesFilesTheAudioLibraryWrites) {
    platform::testing::TemporaryDirectory folder;
    testing::writeAudioFile(folder / "library.wav", 16000, {testing::ramp(1234)});
    const auto bytes = testing::readBytes(folder / "library.wav");
    const auto layout = parse(bytes, 16000);
    ASSERT_TRUE(layout);
    EXPECT_EQ(layout->sampleCount, 1234);
    EXPECT_EQ(static_cast<size_t>(layout->dataOffset) + 2 * 1234, bytes.size());
}

} // namespace
} // namespace korvane
