/*
 * Builds timeline configurations from arguments given in frames or in seconds. The seconds variant
 * converts its durations and passes them on to make, so defaults for absent values end up the same
 * on both paths. Values are stored without range checks.
 */
#include "Korvane/Diarizer/Timeline/DiarizerTimelineConfig.h"

#include <cmath>
#include <limits>

namespace korvane {

DiarizerTimelineConfig DiarizerTimelineConfig::make(std::optional<int> numSpeakers,
                                                    std::optional<float> frameDurationSeconds, float onsetThreshold,
                                                    float offsetThreshold, int onsetPadFrames, int offsetPadFrames,
                                                    int minFramesOn, int minFramesOff,
                                                    DiarizerActivityType activityType,
                                                    std::optional<int> maxStoredFrames, bool storeSegments) {
    DiarizerTimelineConfig config;
    config.numSpeakers = numSpeakers.value_or(defaultNumSpeakers);
    config.frameDurationSeconds = frameDurationSeconds.value_or(defaultFrameDurationSeconds);
    config.onsetThreshold = onsetThreshold;
    config.offsetThreshold = offsetThreshold;
    config.onsetPadFrames = onsetPadFrames;
    config.offsetPadFrames = offsetPadFrames;
    config.minFramesOn = minFramesOn;
    config.minFramesOff = minFramesOff;
    config.maxStoredFrames = maxStoredFrames;
    config.activityType = activityType;
    config.storeSegments = storeSegments;
    return config;
}

DiarizerTimelineConfig DiarizerTimelineConfig::makeWithSeconds(
    std::optional<int> numSpeakers, std::optional<float> frameDurationSeconds, float onsetThreshold,
    float offsetThreshold, float onsetPadSeconds, float offsetPadSeconds, float minDurationOn, float minDurationOff,
    DiarizerActivityType activityType, std::optional<int> maxStoredFrames, bool storeSegments) {
    // Resolved once up front, so the conversions and the stored configuration use the same frame
    // duration. At the default 0.08 s, a 0.5 s pad is 6.25 frames and becomes 6.
    const float frame = frameDurationSeconds.value_or(defaultFrameDurationSeconds);
    return make(numSpeakers, frame, onsetThreshold, offsetThreshold, framesForSeconds(onsetPadSeconds, frame),
                framesForSeconds(offsetPadSeconds, frame), framesForSeconds(minDurationOn, frame),
                framesForSeconds(minDurationOff, frame), activityType, maxStoredFrames, storeSegments);
}

DiarizerTimelineConfig DiarizerTimelineConfig::defaultConfig(int numSpeakers, float frameDurationSeconds) {
    return make(numSpeakers, frameDurationSeconds);
}

int DiarizerTimelineConfig::framesForSeconds(float seconds, float frameDurationSeconds) {
    // Rules out NaN and division by zero, so the quotient below is either finite or an infinity.
    if (!std::isfinite(seconds) || !std::isfinite(frameDurationSeconds) || frameDurationSeconds <= 0) {
        return 0;
    }
    // The quotient is rounded as a float, as the durations are given.
    const float frames = std::round(seconds / frameDurationSeconds);
    // Two finite inputs can still overflow in the division, for example a huge duration over a
    // tiny frame; the sign picks the limit.
    if (!std::isfinite(frames)) {
        return frames > 0 ? std::numeric_limits<int>::max() : std::numeric_limits<int>::min();
    }
    // Casting a float outside the range of int is undefined, hence the clamps. The largest int has
    // no exact float, so the upper test uses 2^31 with >=. The lowest int, -2^31, is exact and
    // castable, so the lower test is strict.
    if (frames >= 2147483648.0f) {
        return std::numeric_limits<int>::max();
    }
    if (frames < -2147483648.0f) {
        return std::numeric_limits<int>::min();
    }
    return static_cast<int>(frames);
}

} // namespace korvane
