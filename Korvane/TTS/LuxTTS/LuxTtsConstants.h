#pragma once

#include <array>
#include <cstdint>

namespace korvane {

// The fixed numbers of the LuxTTS family: the shapes its compiled models
// were exported with, the prompt front end, and the tuning of long-text
// continuation and of the pause checks. Integers are signed 64-bit unless a
// narrower type is written.
struct LuxTtsConstants {
    static constexpr std::int64_t melSampleRate = 24000;
    static constexpr std::int64_t outputSampleRate = 48000;
    static constexpr std::int64_t nFFT = 1024;
    static constexpr std::int64_t hopLength = 256;
    static constexpr std::int64_t nMels = 100;
    static constexpr float logMelFloor = 1e-7f;
    static constexpr float featScale = 0.1f;
    // Token slots of the text encoder, one of them the pad slot.
    static constexpr std::int64_t maxTokens = 256;
    static constexpr std::int64_t maxFrames = 1024;
    static constexpr std::int64_t featDim = 100;
    static constexpr std::int64_t numSteps = 4;
    static constexpr double tShift = 0.5;
    static constexpr float guidanceScale = 3.0f;
    static constexpr float defaultSpeed = 1.0f;
    static constexpr float targetRms = 0.1f;
    static constexpr double maxPromptSeconds = 5.0;
    static constexpr std::int64_t maxPromptSamples = 120000;
    // Generated-frame counts with a fixed-shape vocoder, ascending.
    static constexpr std::array<std::int64_t, 2> vocoderBuckets = {282, 555};
    static constexpr std::int64_t hop48k = 512;
    static constexpr std::uint64_t defaultSeed = 42;
    static constexpr std::int64_t continuationSpanTokens = 102;
    static constexpr std::int64_t minimumSpanTokens = 8;
    static constexpr double maxPromptFramesPerToken = 12.0;
    static constexpr std::int64_t spuriousPauseRetries = 3;
    static constexpr float pauseFloorDb = -45.0f;
    static constexpr double pauseMinimumSeconds = 0.08;
    static constexpr std::uint64_t continuationSeedStride = 64;
    static constexpr std::int64_t continuationSpanFrameBudget = 468;
    static constexpr double continuationCrossfadeSeconds = 0.03;
};

} // namespace korvane
