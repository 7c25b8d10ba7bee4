/*
 * Checks how the audio buffer pool is sized from the sample rate and the bytes per frame. The
 * frame capacity follows from the rate first; the configuration then shrinks the frames, and after
 * them the number of buffers, to stay within 33,554,432 bytes in total.
 */
#include "Velmora/Audio/AudioBufferPoolPolicy.h"

#include <gtest/gtest.h>

#include <cmath>

namespace velmora {
namespace {

using platform::audio::AudioFormat;
using platform::audio::CommonFormat;
using Configuration = AudioBufferPoolPolicy::Configuration;

TEST(AudioBufferPoolPolicy, FrameCapacityIsAQuarterSecondWithinBounds) {
    // 44100 / 4 gives 11025. 16000 / 4 would be 4000 and is raised to 4096, while 2e6 / 4 is cut
    // to 262144. Zero, negative and NaN rates get the lower bound.
    const std::pair<double, uint32_t> cases[] = {
        {8000, 4096},  {16000, 4096}, {44100, 11025}, {48000, 12000},       {96000, 24000},
        {2e6, 262144}, {0, 4096},     {-5, 4096},     {std::nan(""), 4096},
    };
    for (auto [rate, frames] : cases) EXPECT_EQ(AudioBufferPoolPolicy::frameCapacity(rate), frames) << rate;
}

TEST(AudioBufferPoolPolicy, ConfigurationByBytesPerFrame) {
    struct Case {
        double rate;
        int64_t bytesPerFrame;
        std::optional<Configuration> expected;
    };
    // At 96 bytes, 128 buffers of 4096 frames would exceed the limit, so 33,554,432 / (96 * 4096)
    // leaves 85. At 2048 bytes exactly 4 buffers fit; one byte more would leave 3, and there is no
    // configuration.
    const Case cases[] = {
        {48000, 4, Configuration{128, 12000, 4 * 12000 * 128}},
        {44100, 4, Configuration{128, 11025, 4 * 11025 * 128}},
        {16000, 4, Configuration{128, 4096, 4 * 4096 * 128}},
        {48000, 96, Configuration{85, 4096, 96 * 4096 * 85}},
        {2e6, 64, Configuration{128, 4096, 64 * 4096 * 128}},
        {2e6, 1, Configuration{128, 262144, 262144 * 128}},
        {48000, 2048, Configuration{4, 4096, 2048 * 4096 * 4}},
        {48000, 0, std::nullopt},
        {48000, -4, std::nullopt},
        {48000, 2049, std::nullopt},
    };
    for (const auto& c : cases) {
        auto result = AudioBufferPoolPolicy::configuration(c.rate, c.bytesPerFrame);
        EXPECT_EQ(result, c.expected) << c.rate << " Hz, " << c.bytesPerFrame << " B";
        if (result) {
            EXPECT_LE(result->totalBytes, 33'554'432);
        }
    }
}

TEST(AudioBufferPoolPolicy, ConfigurationByFormat) {
    struct Case {
        AudioFormat format;
        std::optional<Configuration> expected;
    };
    // With 48 bytes per frame, each of 128 buffers may take 262,144 bytes, which is 5461 whole
    // frames. 600 channels need 2400 bytes per frame, above the 2048 that still fit. The last
    // row's frame size does not fit in 32 bits and must be rejected, not wrapped round.
    const Case cases[] = {
        {AudioFormat::standard(48000, 1), Configuration{128, 12000, 4 * 12000 * 128}},
        // Separate channel buffers count together: 12 channels of 4 bytes.
        {AudioFormat::standard(48000, 12), Configuration{128, 5461, 48 * 5461 * 128}},
        {AudioFormat::standard(48000, 24), Configuration{85, 4096, 96 * 4096 * 85}},
        {{CommonFormat::pcmInt16, 44100, 2, true}, Configuration{128, 11025, 4 * 11025 * 128}},
        {AudioFormat::standard(48000, 0), std::nullopt},
        {AudioFormat::standard(48000, 600), std::nullopt},
        {{CommonFormat::pcmFloat64, 48000, 0x7fffffff, true}, std::nullopt},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(AudioBufferPoolPolicy::configuration(c.format), c.expected) << c.format.description();
    }
}

} // namespace
} // namespace velmora
