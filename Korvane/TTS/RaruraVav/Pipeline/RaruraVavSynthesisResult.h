#pragma once

#include "Korvane/TTS/RaruraVav/Pipeline/RaruraVavStageTimings.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace korvane {

// What one synthesis produced, whichever path made it.
struct RaruraVavSynthesisResult {
    std::vector<float> samples;
    int sampleRate = 24000;
    std::int64_t encoderTokens = 0;
    std::int64_t acousticFrames = 0;
    std::vector<std::int32_t> inputIds;
    // Frames per input id as the producing path settled them.
    std::vector<std::int32_t> predictedDurations;
    std::optional<std::string> normalizedText;
    std::string phonemes;
    RaruraVavStageTimings timings;
    bool usedFastVocoder = false;

    RaruraVavSynthesisResult() = default;
    // The timings come fifth here although they are stored after the phonemes.
    RaruraVavSynthesisResult(std::vector<float> samples, int sampleRate, std::int64_t encoderTokens,
                             std::int64_t acousticFrames, RaruraVavStageTimings timings,
                             std::vector<std::int32_t> inputIds, std::vector<std::int32_t> predictedDurations,
                             std::optional<std::string> normalizedText, std::string phonemes, bool usedFastVocoder);

    double durationSeconds() const { return static_cast<double>(samples.size()) / static_cast<double>(sampleRate); }

    // Joins chunk results in order. The text fields are left empty: only the
    // caller knows the text of the whole.
    static RaruraVavSynthesisResult concatenating(const std::vector<RaruraVavSynthesisResult>& results);

    bool operator==(const RaruraVavSynthesisResult&) const = default;
};

} // namespace korvane
