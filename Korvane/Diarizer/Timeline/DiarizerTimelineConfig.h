#pragma once

#include "Korvane/Diarizer/Timeline/DiarizerActivityType.h"

#include <optional>

namespace korvane {

// How a diarizer timeline cuts frame probabilities into segments, and what
// it keeps. Durations are whole frames; the seconds views convert.
struct DiarizerTimelineConfig {
    int numSpeakers = 1;
    float frameDurationSeconds = 0.08f;
    float onsetThreshold = 0.5f;
    float offsetThreshold = 0.5f;
    int onsetPadFrames = 0;
    int offsetPadFrames = 0;
    int minFramesOn = 0;
    int minFramesOff = 0;
    // Absent keeps every finalized frame.
    std::optional<int> maxStoredFrames;
    DiarizerActivityType activityType = DiarizerActivityType::sigmoids;
    bool storeSegments = true;

    static constexpr int defaultNumSpeakers = 1;
    static constexpr float defaultFrameDurationSeconds = 0.08f;

    // Every field from its argument; an absent speaker count means 1 slot,
    // an absent frame duration 0.08 s.
    static DiarizerTimelineConfig
    make(std::optional<int> numSpeakers = std::nullopt, std::optional<float> frameDurationSeconds = std::nullopt,
         float onsetThreshold = 0.5f, float offsetThreshold = 0.5f, int onsetPadFrames = 0, int offsetPadFrames = 0,
         int minFramesOn = 0, int minFramesOff = 0, DiarizerActivityType activityType = DiarizerActivityType::sigmoids,
         std::optional<int> maxStoredFrames = std::nullopt, bool storeSegments = true);
    // The same with the four durations in seconds, turned into frames of the
    // resolved frame duration.
    static DiarizerTimelineConfig makeWithSeconds(std::optional<int> numSpeakers = std::nullopt,
                                                  std::optional<float> frameDurationSeconds = std::nullopt,
                                                  float onsetThreshold = 0.5f, float offsetThreshold = 0.5f,
                                                  float onsetPadSeconds = 0, float offsetPadSeconds = 0,
                                                  float minDurationOn = 0, float minDurationOff = 0,
                                                  DiarizerActivityType activityType = DiarizerActivityType::sigmoids,
                                                  std::optional<int> maxStoredFrames = std::nullopt,
                                                  bool storeSegments = true);

    // Thresholds 0.5/0.5, no pads or minimums, everything stored.
    static DiarizerTimelineConfig defaultConfig(int numSpeakers, float frameDurationSeconds);
    static const DiarizerTimelineConfig sortformerDefault;

    float onsetPadSeconds() const { return float(onsetPadFrames) * frameDurationSeconds; }
    float offsetPadSeconds() const { return float(offsetPadFrames) * frameDurationSeconds; }
    float minDurationOn() const { return float(minFramesOn) * frameDurationSeconds; }
    float minDurationOff() const { return float(minFramesOff) * frameDurationSeconds; }
    void setOnsetPadSeconds(float seconds) { onsetPadFrames = framesForSeconds(seconds, frameDurationSeconds); }
    void setOffsetPadSeconds(float seconds) { offsetPadFrames = framesForSeconds(seconds, frameDurationSeconds); }
    void setMinDurationOn(float seconds) { minFramesOn = framesForSeconds(seconds, frameDurationSeconds); }
    void setMinDurationOff(float seconds) { minFramesOff = framesForSeconds(seconds, frameDurationSeconds); }

    // seconds / frame duration, rounded half away from zero. A frame
    // duration that is not positive and finite, or seconds that are not
    // finite, give 0 frames; results beyond the range of int are clamped.
    static int framesForSeconds(float seconds, float frameDurationSeconds);

    bool operator==(const DiarizerTimelineConfig&) const = default;
};

// Four slots of 0.08 s, otherwise the defaults; constant-initialised, so it
// is ready before any other static needs it.
inline const DiarizerTimelineConfig DiarizerTimelineConfig::sortformerDefault{.numSpeakers = 4,
                                                                              .frameDurationSeconds = 0.08f};

} // namespace korvane
