/*
 * Fills small buffers with known samples and checks that their loudness maps evenly from -60 dBFS
 * at 0 to full scale at 1, with anything beyond held at those ends.
 */
#include "Velmora/Audio/NormalizedAudioLevel.h"

#include <gtest/gtest.h>

#include <cmath>

namespace velmora {
namespace {

using platform::audio::AudioFormat;
using platform::audio::CommonFormat;
using platform::audio::PcmBuffer;

// The first channel takes the given samples and every further one is at full scale, so a
// measurement that mixed channels would come out too loud.
std::unique_ptr<PcmBuffer> bufferOf(const AudioFormat& format, uint32_t frames, float (*value)(uint32_t)) {
    auto buffer = PcmBuffer::make(format, frames);
    for (uint32_t i = 0; i < frames; ++i) {
        for (uint32_t c = 0; c < format.channelCount; ++c) buffer->setSample(i, c, c == 0 ? value(i) : 1.0f);
    }
    buffer->setFrameLength(frames);
    return buffer;
}

TEST(NormalizedAudioLevel, DecibelsBetweenMinusSixtyAndFullScale) {
    struct Case {
        const char* name;
        float (*value)(uint32_t);
        float expected;
    };
    // For rms 0.01, 20 * log10(0.01) is -40 dB, and (-40 + 60) / 60 gives 1/3. At 0.001 the result
    // is -60 dB and so 0.
    const Case cases[] = {
        {"silence", [](uint32_t) { return 0.0f; }, 0.0f},
        {"full-scale square", [](uint32_t i) { return i % 2 ? 1.0f : -1.0f; }, 1.0f},
        {"louder than full scale", [](uint32_t) { return 3.0f; }, 1.0f},
        {"rms 0.01 is -40 dBFS", [](uint32_t i) { return i % 2 ? 0.01f : -0.01f; }, 1.0f / 3.0f},
        {"rms 0.1 is -20 dBFS", [](uint32_t) { return 0.1f; }, 2.0f / 3.0f},
        {"-60 dBFS shows as nothing", [](uint32_t) { return 0.001f; }, 0.0f},
    };
    for (const auto& c : cases) {
        EXPECT_NEAR(normalizedAudioLevel(*bufferOf(AudioFormat::standard(48000, 1), 1024, c.value)), c.expected, 1e-5)
            << c.name;
        // Only the first channel counts; the second is at full scale.
        EXPECT_NEAR(normalizedAudioLevel(*bufferOf({CommonFormat::pcmFloat32, 48000, 2, true}, 1024, c.value)),
                    c.expected, 1e-5)
            << c.name;
    }
}

TEST(NormalizedAudioLevel, NothingToMeasureIsZero) {
    auto loud = [](uint32_t) { return 1.0f; };
    auto empty = bufferOf(AudioFormat::standard(48000, 1), 16, loud);
    // The loud samples remain in the buffer; the frame length alone makes it empty.
    empty->setFrameLength(0);
    EXPECT_EQ(normalizedAudioLevel(*empty), 0.0f);
    // Full-scale samples in 16-bit integer format also give 0, as that format is not measured.
    EXPECT_EQ(normalizedAudioLevel(*bufferOf({CommonFormat::pcmInt16, 48000, 1, false}, 16, loud)), 0.0f);
}

} // namespace
} // namespace velmora
