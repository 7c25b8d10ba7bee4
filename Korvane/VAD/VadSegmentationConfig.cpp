/*
 * Checks segmentation settings on construction and derives the pair of thresholds used to start
 * and end speech. Callers first obtain the start threshold from speechThreshold and then pass it
 * to effectiveNegativeThreshold, so that both come from the same settings.
 */
#include "Korvane/VAD/VadSegmentationConfig.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>
#include <string>

namespace korvane {

namespace {

// Zero passes; NaN, infinities and negative values are refused.
void requireDuration(double value, const char* name) {
    if (!std::isfinite(value) || value < 0)
        throw std::invalid_argument(std::string(name) + " must be a finite duration of at least 0");
}

void requireUnit(float value, const char* name) {
    // NaN needs its own test because both comparisons are false for it; infinities fail the range
    // test.
    if (std::isnan(value) || value < 0 || value > 1)
        throw std::invalid_argument(std::string(name) + " must lie between 0 and 1");
}

} // namespace

VadSegmentationConfig::VadSegmentationConfig(double minSpeechDuration, double minSilenceDuration,
                                             double maxSpeechDuration, double speechPadding,
                                             float silenceThresholdForSplit, std::optional<float> negativeThreshold,
                                             float negativeThresholdOffset, double minSilenceAtMaxSpeech,
                                             bool useMaxPossibleSilenceAtMaxSpeech)
    : minSpeechDuration(minSpeechDuration), minSilenceDuration(minSilenceDuration),
      maxSpeechDuration(maxSpeechDuration), speechPadding(speechPadding),
      silenceThresholdForSplit(silenceThresholdForSplit), negativeThreshold(negativeThreshold),
      negativeThresholdOffset(negativeThresholdOffset), minSilenceAtMaxSpeech(minSilenceAtMaxSpeech),
      useMaxPossibleSilenceAtMaxSpeech(useMaxPossibleSilenceAtMaxSpeech) {
    // Checks run in this order and the first failure throws, so the message names one value even
    // if several are bad.
    requireDuration(minSpeechDuration, "minSpeechDuration");
    requireDuration(minSilenceDuration, "minSilenceDuration");
    // Infinite is allowed here: it switches the split off.
    if (std::isnan(maxSpeechDuration) || maxSpeechDuration <= 0)
        throw std::invalid_argument("maxSpeechDuration must be greater than 0");
    requireDuration(speechPadding, "speechPadding");
    requireUnit(silenceThresholdForSplit, "silenceThresholdForSplit");
    if (negativeThreshold) requireUnit(*negativeThreshold, "negativeThreshold");
    // There is no upper limit, since both threshold methods clamp what the offset produces.
    if (std::isnan(negativeThresholdOffset) || negativeThresholdOffset < 0)
        throw std::invalid_argument("negativeThresholdOffset must be at least 0");
    requireDuration(minSilenceAtMaxSpeech, "minSilenceAtMaxSpeech");
}

float VadSegmentationConfig::effectiveNegativeThreshold(float baseThreshold) const {
    if (negativeThreshold) return *negativeThreshold;
    // A base of 0.5 with offset 0.15 gives 0.35. With base 0.1 the difference is negative and 0.01
    // is used, because no probability could fall below a threshold of zero or less.
    return std::max(0.01f, baseThreshold - negativeThresholdOffset);
}

float VadSegmentationConfig::speechThreshold(float detectorThreshold) const {
    // An end threshold of 0.4 with offset 0.15 starts speech at 0.55, whatever the detector uses;
    // 0.9 would give 1.05 and is held at 1.
    if (negativeThreshold) return std::min(1.0f, *negativeThreshold + negativeThresholdOffset);
    return detectorThreshold;
}

} // namespace korvane
