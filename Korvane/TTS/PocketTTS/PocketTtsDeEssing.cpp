/*
 * Softens the treble of a signal in place, first through a high-pass and then a high shelf. Filter
 * state starts at zero on every call, so a signal passed in pieces would be filtered differently
 * from one passed whole.
 */
#include "Korvane/TTS/PocketTTS/PocketTtsSynthesizer.h"

#include <bit>

namespace korvane {

void PocketTtsSynthesizer::deEss(std::span<float> x) {
    // 80 Hz one-pole high-pass at 24 kHz.
    const float a = std::bit_cast<float>(std::uint32_t(0x3F7ABF93));
    // Audio-EQ-cookbook high shelf at 6 kHz, -3 dB, Q 0.707, for 24 kHz.
    const float b0 = std::bit_cast<float>(std::uint32_t(0x3F5765AC));
    const float b1 = std::bit_cast<float>(std::uint32_t(0x3DAE250D));
    const float b2 = std::bit_cast<float>(std::uint32_t(0x3E155183));
    const float c1 = std::bit_cast<float>(std::uint32_t(0x3DCEF8C5));
    const float a2 = std::bit_cast<float>(std::uint32_t(0x3E31771C));
    const std::size_t n = x.size();
    if (n >= 2) {
        // The input must be remembered because x[i - 1] already holds output. The first sample
        // stays unchanged.
        float previousIn = x[0];
        float previousOut = 0;
        for (std::size_t i = 1; i < n; ++i) {
            const float in = x[i];
            const float out = ((previousOut + in) - previousIn) * a;
            previousIn = in;
            x[i] = out;
            previousOut = out;
        }
    }
    if (n >= 3) {
        float s1 = 0;
        float s2 = 0;
        for (float& sample : x) {
            const float in = sample;
            const float y = in * b0 + s1;
            // s1 needs the old s2, so it is updated first.
            s1 = (y * c1 + in * b1) + s2;
            s2 = in * b2 - y * a2;
            sample = y;
        }
    }
}

} // namespace korvane
