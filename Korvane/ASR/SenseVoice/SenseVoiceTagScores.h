#pragma once

#include "Korvane/ASR/SenseVoice/SenseVoiceTagScore.h"

#include <vector>

namespace korvane {

// Ranked language, emotion and event tags of one utterance, each list by
// falling probability.
struct SenseVoiceTagScores {
    std::vector<SenseVoiceTagScore> language;
    std::vector<SenseVoiceTagScore> emotion;
    std::vector<SenseVoiceTagScore> event;

    bool operator==(const SenseVoiceTagScores&) const = default;

    static const SenseVoiceTagScores empty;
};

inline const SenseVoiceTagScores SenseVoiceTagScores::empty{};

} // namespace korvane
