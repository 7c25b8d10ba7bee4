#pragma once

#include "Korvane/ModelHub/ChatterboxNanoOutputCapacity.h"

#include <array>
#include <cstdint>
#include <string_view>

namespace korvane {

// The fixed shape of the Chatterbox Nano model set, its special speech
// tokens and its standard sampling settings. Nano text carries no language
// tag and no start or stop text token.
struct ChatterboxNanoConstants {
    ChatterboxNanoConstants() = delete;

    static constexpr std::int64_t hiddenSize = 768;
    static constexpr std::int64_t layerCount = 12;
    static constexpr std::int64_t kvHeads = 12;
    static constexpr std::int64_t headDim = 64;
    static constexpr std::int64_t prefillLength = 512;
    static constexpr std::int64_t maxContext = 1536;
    static constexpr std::int64_t textVocabSize = 50276;
    static constexpr std::int64_t startSpeechToken = 6561;
    static constexpr std::int64_t stopSpeechToken = 6562;
    static constexpr std::int64_t speechVocabSize = 6561;
    static constexpr std::int64_t outputVocabSize = 6563;
    static constexpr std::int64_t silenceToken = 4299;
    static constexpr std::int64_t silenceTokenCount = 3;
    static constexpr std::int64_t flowTokenBucket = 500;
    static constexpr std::int64_t melFrameBucket = 1000;
    static constexpr std::int64_t sampleRate = 24000;
    static constexpr std::int64_t samplesPerMelFrame = 480;
    static constexpr std::int64_t hiftHarmonics = 9;
    static constexpr float temperature = 0.8f;
    static constexpr std::int64_t topK = 1000;
    static constexpr float topP = 0.95f;
    static constexpr float repetitionPenalty = 1.2f;
    static constexpr std::int64_t maxNewTokens = 1000;
    static constexpr std::string_view defaultVoice = "default";
};

// What each output capacity of Chatterbox Nano holds: the fixed lengths of
// its flow and vocoder inputs and the speech tokens a request may generate.
namespace ChatterboxNanoOutputCapacities {

inline constexpr std::array<ChatterboxNanoOutputCapacity, 2> allCases = {ChatterboxNanoOutputCapacity::standard,
                                                                         ChatterboxNanoOutputCapacity::extended};

// 500 or 1000 speech tokens, prompt included.
constexpr std::int64_t flowTokenBucket(ChatterboxNanoOutputCapacity capacity) {
    return capacity == ChatterboxNanoOutputCapacity::standard ? 500 : 1000;
}
// Two mel frames per speech token: 1000 or 2000.
constexpr std::int64_t melFrameBucket(ChatterboxNanoOutputCapacity capacity) {
    return 2 * flowTokenBucket(capacity);
}
// The bucket less the prompt and the silence codes appended behind the
// generated tokens; never below 0.
constexpr std::int64_t generationBudget(ChatterboxNanoOutputCapacity capacity, std::int64_t promptTokens) {
    const std::int64_t budget = flowTokenBucket(capacity) - promptTokens - ChatterboxNanoConstants::silenceTokenCount;
    return budget > 0 ? budget : 0;
}

} // namespace ChatterboxNanoOutputCapacities

} // namespace korvane
