/*
 * Copies captured raw audio bytes into a PcmBuffer and checks the status and the samples that
 * arrive. Typed sample values are turned into bytes, wrapped with a format and a sample count, and
 * copied with copyPcmData. The first two tests assert success before they read any sample, while
 * the last one looks at the status alone.
 */
#include "platform/audio/CaptureSampleBuffer.h"

#include <gtest/gtest.h>

#include <cstring>

namespace platform::audio {
namespace {

// T has to be trivially copyable, since memcpy takes the values as they lie in memory, in the
// machine's own byte order. Six floats give 24 bytes.
template <typename T>
std::vector<std::byte> bytesOf(const std::vector<T>& values) {
    std::vector<std::byte> bytes(values.size() * sizeof(T));
    std::memcpy(bytes.data(), values.data(), bytes.size());
    return bytes;
}

TEST(CaptureSampleBuffer, CopiesEveryChannelBlockOfPlanarAudio) {
    const AudioFormat format = AudioFormat::standard(48000, 2);
    // Three frames: the left channel's block, then the right one's.
    CaptureSampleBuffer sample(format, 3, bytesOf(std::vector<float>{0.1f, 0.2f, 0.3f, -0.1f, -0.2f, -0.3f}));
    auto buffer = PcmBuffer::make(format, 3);
    ASSERT_EQ(sample.copyPcmData(2, *buffer), CaptureSampleBuffer::statusSuccess);
    EXPECT_EQ(buffer->floatChannelData(0)[1], 0.2f);
    // Two of three frames are copied, yet the right block starts at float 3 of the source. A start
    // worked out from the two requested frames would give 0.3 here.
    EXPECT_EQ(buffer->floatChannelData(1)[0], -0.1f);
    EXPECT_EQ(buffer->floatChannelData(1)[1], -0.2f);
    // Frame 2 was not asked for, so the source's -0.3 must not show up.
    EXPECT_EQ(buffer->floatChannelData(1)[2], 0.0f);
}

TEST(CaptureSampleBuffer, CopiesInterleavedIntegers) {
    const AudioFormat format{CommonFormat::pcmInt16, 16000, 2, true};
    CaptureSampleBuffer sample(format, 2, bytesOf(std::vector<int16_t>{1, -1, 2, -2}));
    auto buffer = PcmBuffer::make(format, 2);
    ASSERT_EQ(sample.copyPcmData(2, *buffer), CaptureSampleBuffer::statusSuccess);
    // Interleaved index 3 is frame 1, channel 1: 1 * 2 + 1.
    EXPECT_EQ(buffer->int16ChannelData()[3], -2);
}

TEST(CaptureSampleBuffer, RefusesCopiesThatDoNotFit) {
    const AudioFormat format = AudioFormat::standard(48000, 2);
    auto buffer = PcmBuffer::make(format, 4);
    struct Case {
        std::optional<AudioFormat> description;
        int64_t numSamples;
        size_t floats;
        uint32_t frames;
        int32_t status;
    };
    // In order: no format, another sample rate, 5 frames for a buffer of 4, 3 frames from a sample
    // of 2, 7 floats where 4 frames of 2 channels need 8, and an exact fit.
    const Case cases[] = {
        {std::nullopt, 2, 4, 2, CaptureSampleBuffer::statusBufferListMismatch},
        {AudioFormat::standard(44100, 2), 2, 4, 2, CaptureSampleBuffer::statusBufferListMismatch},
        {format, 8, 16, 5, CaptureSampleBuffer::statusBufferListMismatch},
        {format, 2, 4, 3, CaptureSampleBuffer::statusBufferListMismatch},
        {format, 4, 7, 4, CaptureSampleBuffer::statusDataTooShort},
        {format, 4, 8, 4, CaptureSampleBuffer::statusSuccess},
    };
    for (const auto& c : cases) {
        CaptureSampleBuffer sample(c.description, c.numSamples, bytesOf(std::vector<float>(c.floats, 0.5f)));
        EXPECT_EQ(sample.copyPcmData(c.frames, *buffer), c.status) << c.numSamples << " " << c.floats;
    }
}

} // namespace
} // namespace platform::audio
