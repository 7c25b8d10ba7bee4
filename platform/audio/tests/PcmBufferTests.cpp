/*
 * Pins down how PcmBuffer allocates, sizes and stores samples. The tests go from what make
 * refuses, through how the frame length and the layout set the byte sizes, to how float values
 * turn into integers and back.
 */
#include "platform/audio/PcmBuffer.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace platform::audio {
namespace {

TEST(PcmBuffer, RefusesInvalidFormatsAndOversizedBuffers) {
    EXPECT_EQ(PcmBuffer::make(AudioFormat::standard(0, 1), 16), nullptr);
    EXPECT_EQ(PcmBuffer::make(AudioFormat::standard(std::nan(""), 1), 16), nullptr);
    EXPECT_EQ(PcmBuffer::make(AudioFormat::standard(48000, 0), 16), nullptr);
    // A frame takes 2 * 8 = 16 bytes, so 0x20000000 frames come to 2^33 bytes, more than 32 bits
    // can count.
    EXPECT_EQ(PcmBuffer::make({CommonFormat::pcmFloat64, 48000, 2, true}, 0x20000000), nullptr);
}

TEST(PcmBuffer, FrameLengthSetsByteSizesAndStaysWithinCapacity) {
    auto planar = PcmBuffer::make(AudioFormat::standard(48000, 2), 100);
    ASSERT_NE(planar, nullptr);
    EXPECT_EQ(planar->channelBufferCount(), 2u);
    // Capacity is in bytes for one channel's buffer: 100 frames * 4 bytes. Forty frames then give
    // 160.
    EXPECT_EQ(planar->channelBufferCapacity(), 400u);
    planar->setFrameLength(40);
    EXPECT_EQ(planar->channelBuffer(1).byteSize, 160u);
    // A length beyond the capacity is lowered to it, not refused.
    planar->setFrameLength(1000);
    EXPECT_EQ(planar->frameLength(), 100u);

    auto interleaved = PcmBuffer::make({CommonFormat::pcmInt16, 16000, 3, true}, 10);
    ASSERT_NE(interleaved, nullptr);
    EXPECT_EQ(interleaved->channelBufferCount(), 1u);
    interleaved->setFrameLength(10);
    // One buffer holds all the channels: 10 frames * 3 channels * 2 bytes.
    EXPECT_EQ(interleaved->channelBuffer(0).byteSize, 60u);
    EXPECT_EQ(interleaved->floatChannelData(), nullptr);
    interleaved->setSample(2, 1, 0.5f);
    EXPECT_EQ(interleaved->int16ChannelData()[2 * 3 + 1], 16384);
}

TEST(PcmBuffer, IntegerSamplesAreScaledRoundedAndClipped) {
    struct Case {
        float value;
        int16_t stored16;
        int32_t stored32;
    };
    // The scale is 2^15 or 2^31, so 0.25 becomes 8192 or 536870912. -1.0 fits exactly, but 1.0
    // lands one past the largest integer and is clipped. NaN has to be caught before the cast,
    // which C++ leaves undefined for it, and is stored as 0.
    const Case cases[] = {
        {0.0f, 0, 0},
        {-1.0f, -32768, std::numeric_limits<int32_t>::min()},
        {1.0f, 32767, std::numeric_limits<int32_t>::max()},
        {1.5f, 32767, std::numeric_limits<int32_t>::max()},
        {-7.0f, -32768, std::numeric_limits<int32_t>::min()},
        {0.25f, 8192, 536870912},
        {std::nanf(""), 0, 0},
    };
    auto int16 = PcmBuffer::make({CommonFormat::pcmInt16, 16000, 1, false}, 1);
    auto int32 = PcmBuffer::make({CommonFormat::pcmInt32, 16000, 1, false}, 1);
    for (const auto& c : cases) {
        int16->setSample(0, 0, c.value);
        int32->setSample(0, 0, c.value);
        EXPECT_EQ(int16->int16ChannelData()[0], c.stored16) << c.value;
        EXPECT_EQ(int32->int32ChannelData()[0], c.stored32) << c.value;
    }
    // Reading divides by the same 32768, so the lowest integer gives exactly -1.0.
    int16->int16ChannelData()[0] = -32768;
    EXPECT_EQ(int16->sample(0, 0), -1.0f);
    int16->int16ChannelData()[0] = 16384;
    EXPECT_EQ(int16->sample(0, 0), 0.5f);
}

} // namespace
} // namespace platform::audio
