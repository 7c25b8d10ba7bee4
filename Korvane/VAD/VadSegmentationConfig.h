#pragma once

#include <optional>

namespace korvane {

// How chunk probabilities become speech segments. Durations are seconds.
// The constructor refuses values outside their ranges with
// std::invalid_argument, so no invalid configuration can be built; the
// fields stay writable and a later change is the caller's responsibility.
struct VadSegmentationConfig {
    double minSpeechDuration = 0.15;
    double minSilenceDuration = 0.75;
    // Infinity means no limit.
    double maxSpeechDuration = 14.0;
    double speechPadding = 0.1;
    float silenceThresholdForSplit = 0.3f;
    std::optional<float> negativeThreshold;
    float negativeThresholdOffset = 0.15f;
    double minSilenceAtMaxSpeech = 0.098;
    bool useMaxPossibleSilenceAtMaxSpeech = true;

    VadSegmentationConfig() = default;
    VadSegmentationConfig(double minSpeechDuration, double minSilenceDuration, double maxSpeechDuration,
                          double speechPadding, float silenceThresholdForSplit, std::optional<float> negativeThreshold,
                          float negativeThresholdOffset, double minSilenceAtMaxSpeech,
                          bool useMaxPossibleSilenceAtMaxSpeech);

    static VadSegmentationConfig defaultConfig() { return VadSegmentationConfig{}; }

    // The explicit end threshold, else max(0.01, base − offset).
    float effectiveNegativeThreshold(float baseThreshold) const;
    // The explicit end threshold plus the offset (at most 1) when one is
    // set, else the detector's own threshold.
    float speechThreshold(float detectorThreshold) const;

    bool operator==(const VadSegmentationConfig&) const = default;
};

} // namespace korvane
