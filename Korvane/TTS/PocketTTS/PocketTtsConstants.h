#pragma once

#include <cstdint>
#include <string_view>

namespace korvane {

// The fixed values of the PocketTTS families.
struct PocketTtsConstants {
    PocketTtsConstants() = delete;

    // Hz of all PocketTTS audio.
    static constexpr std::int64_t audioSampleRate = 24000;
    // Samples of one generated frame (80 ms).
    static constexpr std::int64_t samplesPerFrame = 1920;
    // Width of one latent frame.
    static constexpr std::int64_t latentDim = 32;
    static constexpr std::int64_t transformerDim = 1024;
    // Width of one conditioning row: text token, voice frame, begin-of-voice.
    static constexpr std::int64_t embeddingDim = 1024;
    static constexpr std::int64_t vocabSize = 4001;
    static constexpr std::int64_t numLsdSteps = 8;
    // Rows of one conditioning prefill block.
    static constexpr std::int64_t condPrefillMaxTokens = 256;
    static constexpr float temperature = 0.7f;
    // An end-of-speech logit strictly above this ends the speech.
    static constexpr float eosThreshold = -4.0f;
    static constexpr std::int64_t shortTextPadFrames = 3;
    static constexpr std::int64_t longTextExtraFrames = 1;
    static constexpr std::int64_t extraFramesAfterDetection = 2;
    // A text of fewer words than this is short.
    static constexpr std::int64_t shortTextWordThreshold = 5;
    static constexpr std::int64_t preferredTokensPerChunk = 50;
    static constexpr std::int64_t maxTokensPerChunk = 512;
    // Positions of the flow-LM key/value cache.
    static constexpr std::int64_t kvCacheMaxLen = 512;
    static constexpr std::string_view defaultVoice = "alba";
    // Frames of a voice prompt (10 s).
    static constexpr std::int64_t voicePromptLength = 125;
    static constexpr std::string_view defaultModelsSubdirectory = "Models";
};

} // namespace korvane
