#pragma once

#include "Korvane/ASR/SenseVoice/SenseVoiceTagScores.h"

#include <optional>
#include <string>
#include <vector>

namespace korvane {

// One SenseVoice transcript with the tags the model put in front of it.
struct SenseVoiceTranscription {
    // Without tags, spaces and tabs trimmed at both ends.
    std::string text;
    // The first language tag, else the first tag of any kind.
    std::optional<std::string> language;
    // Every tag name in text order, repeats kept.
    std::vector<std::string> tags;
    SenseVoiceTagScores scores;

    std::optional<SenseVoiceTagScore> emotion() const {
        if (scores.emotion.empty()) return std::nullopt;
        return scores.emotion.front();
    }
    std::optional<SenseVoiceTagScore> event() const {
        if (scores.event.empty()) return std::nullopt;
        return scores.event.front();
    }

    bool operator==(const SenseVoiceTranscription&) const = default;
};

} // namespace korvane
