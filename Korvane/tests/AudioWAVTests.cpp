/*
 * Checks the WAV bytes built by AudioWAV::data at three levels: the header byte by byte, the
 * 16-bit sample values, and a round trip through a parser and a platform reader. The two helpers
 * decode the bytes independently of the code under test, at the fixed offsets of a 44-byte header.
 */
#include "Korvane/Audio/AudioWAV.h"
#include "Korvane/Audio/PcmWavLayout.h"

#include "AudioFixtures.h"
#include "platform/audio/AudioFileReader.h"
#include "platform/testing/TemporaryDirectory.h"

#include <gtest/gtest.h>

#include <limits>

namespace korvane {
namespace {

// Little-endian. There is no bounds check, so at + 3 must lie within the vector.
uint32_t read32(const std::vector<uint8_t>& bytes, size_t at) {
    // The top byte is widened first: as a promoted int, a value of 0x80 or more shifted by 24
    // would reach the sign bit.
    return bytes[at] | bytes[at + 1] << 8 | bytes[at + 2] << 16 | static_cast<uint32_t>(bytes[at + 3]) << 24;
}

std::vector<int16_t> pcm(const std::vector<uint8_t>& bytes) {
    std::vector<int16_t> values;
    // A bare header yields an empty result, and an odd trailing byte is ignored.
    for (size_t at = 44; at + 1 < bytes.size(); at += 2) {
        values.push_back(static_cast<int16_t>(bytes[at] | bytes[at + 1] << 8));
    }
    return values;
}

TEST(AudioWAV, NoSamplesGiveTheBareCanonicalHeader) {
    const auto bytes = AudioWAV::data({}, 24000, true);
    // RIFF size 36 is the 44 header bytes less the first 8. Rate 24000 is 0x5DC0, stored as C0 5D.
    const std::vector<uint8_t> expected = {'R', 'I', 'F', 'F', 36, 0, 0,   0,   'W', 'A',  'V',  'E', 'f', 'm',  't',
                                           ' ', 16,  0,   0,   0,  1, 0,   1,   0,   0xC0, 0x5D, 0,   0,   0x80, 0xBB,
                                           0,   0,   2,   0,   16, 0, 'd', 'a', 't', 'a',  0,    0,   0,   0};
    EXPECT_EQ(bytes, expected);
    EXPECT_EQ(read32(bytes, 28), 48000u);
}

TEST(AudioWAV, SamplesBecomeSixteenBitValues) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float infinity = std::numeric_limits<float>::infinity();
    struct Case {
        std::vector<float> samples;
        bool normalize;
        std::vector<int16_t> expected;
    };
    // Samples are clamped to ±1, scaled by 32767 and truncated towards zero: 0.25 gives 8191.75,
    // hence 8191. Normalising divides by the largest finite magnitude first, so 0.5 and -0.25
    // become 1 and -0.5.
    const Case cases[] = {
        {{0.5f, -0.25f}, true, {32767, -16383}},
        {{2.0f, -3.0f}, false, {32767, -32767}},
        {{1.0f, -1.0f, 0.99999f, -0.5f, 0.0f}, false, {32767, -32767, 32766, -16383, 0}},
        {{infinity, -infinity}, false, {32767, -32767}},
        // Silence stays silence when normalising.
        {{0.0f, 0.0f}, true, {0, 0}},
        // A NaN sample is written as silence and does not disturb the peak.
        {{nan, 0.25f, -0.5f}, false, {0, 8191, -16383}},
        {{nan, 0.25f, -0.5f}, true, {0, 16383, -32767}},
        // Nor does an infinite one, which would otherwise silence the rest.
        {{infinity, 0.25f, -0.5f}, true, {32767, 16383, -32767}},
    };
    for (const auto& c : cases) {
        const auto bytes = AudioWAV::data(c.samples, 16000, c.normalize);
        EXPECT_EQ(pcm(bytes), c.expected) << c.samples.size() << " normalize " << c.normalize;
        EXPECT_EQ(read32(bytes, 4), 36 + 2 * c.samples.size());
        EXPECT_EQ(read32(bytes, 40), 2 * c.samples.size());
    }
    // Rates the header's fields cannot hold are limited to them.
    for (const auto& [rate, field] :
         {std::pair{nan * 1.0, 0u}, std::pair{-8000.0, 0u}, std::pair{1e12, 4294967295u}, std::pair{22050.9, 22050u}}) {
        const auto bytes = AudioWAV::data({}, rate, false);
        EXPECT_EQ(read32(bytes, 24), field) << rate;
        // The byte rate doubles the truncated rate, 44100 for 22050.9. Twice the largest rate
        // would overflow, so it stays at the limit too.
        EXPECT_EQ(read32(bytes, 28), field == 4294967295u ? field : 2 * field) << rate;
    }
}

TEST(AudioWAV, WrittenFilesReadBackEverywhere) {
    platform::testing::TemporaryDirectory folder;
    const std::vector<float> samples = {0.0f, 0.5f, -0.5f, 0.25f};
    const auto bytes = AudioWAV::data(samples, 24000.9, false);
    EXPECT_EQ(read32(bytes, 24), 24000u);

    const auto layout = PcmWavLayout::parse(std::as_bytes(std::span(bytes)), 24000);
    // Data starts at byte 44 and holds 4 samples, not 8 bytes.
    EXPECT_EQ(layout, (PcmWavLayout{44, 4}));

    testing::writeBytes(folder / "speech.wav", bytes);
    platform::audio::AudioFileReader reader(folder / "speech.wav");
    EXPECT_EQ(reader.processingFormat(), platform::audio::AudioFormat::standard(24000, 1));
    auto buffer = platform::audio::PcmBuffer::make(reader.processingFormat(), 8);
    // Asks for more frames than the file has, so the length shows where reading stopped.
    reader.read(*buffer, 8);
    ASSERT_EQ(buffer->frameLength(), 4u);
    // One 16-bit step of tolerance covers the truncation on writing: 0.5 is stored as 16383, and
    // 16383 / 32768 is exactly one step short.
    for (uint32_t i = 0; i < 4; ++i) EXPECT_NEAR(buffer->floatChannelData()[i], samples[i], 1.0 / 32768);
}

} // namespace
} // namespace korvane
