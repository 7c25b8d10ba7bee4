#pragma once

#include "Korvane/ModelHub/SynthesisModelNames.h"
#include "Korvane/TTS/Morrant/MorrantVariant.h"

#include <array>

namespace korvane {

// The fixed numbers of the Morrant family.
struct MorrantConstants {
    MorrantConstants() = delete;

    static constexpr int sampleRate = 24000;
    // Output samples per frame.
    static constexpr int hopLength = 256;
    // The encoder always sees this many token positions.
    static constexpr int encoderTokens = 512;
    // Frame counts of the synthesizer models, smallest first.
    static constexpr std::array<int, 8> frameBuckets = ModelNames::Morrant::frameBuckets;
    static constexpr int maxFrames = frameBuckets.back();
    static constexpr int maxPhonemeChunkChars = 240;
    static constexpr float defaultNoiseScale = 0.667f;
    static constexpr float defaultSpeed = 1.0f;
    // 120 samples at 24 kHz.
    static constexpr double edgeFadeMs = 5.0;

    // Channels of the prior tensors.
    static constexpr int interChannels(MorrantVariant variant) { return variant == MorrantVariant::micro ? 192 : 128; }
};

} // namespace korvane
