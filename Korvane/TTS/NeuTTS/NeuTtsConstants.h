#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace korvane {

// The fixed values of the NeuTTS family: output rate, the limits of the
// language model and the codec, sampling defaults, the built-in speakers and
// the emotions.
struct NeuTtsConstants {
    NeuTtsConstants() = delete;

    static constexpr int sampleRate = 24000;
    // Audio samples per codec code (50 codes a second); the synthesis takes
    // the codec's output as it comes.
    static constexpr int hopLength = 480;
    static constexpr std::int64_t codebookSize = 65536;
    static constexpr std::int64_t prefillLength = 768;
    static constexpr std::int64_t maxContext = 2048;
    static constexpr std::int64_t maxCodecCodes = 2000;
    static constexpr float temperature = 1.0f;
    static constexpr std::int64_t topK = 50;
    static constexpr std::int64_t minNewTokens = 50;
    static constexpr std::string_view defaultSpeaker = "emily";
    static constexpr std::string_view defaultEmotion = "neutral";
    static constexpr std::int64_t layerCount = 28;
    static constexpr std::int64_t kvHeads = 4;
    static constexpr std::int64_t headDim = 128;

    // In this order, which is also the order messages list them in.
    static const std::vector<std::string>& speakers();
    static const std::vector<std::string>& emotions();
};

} // namespace korvane
