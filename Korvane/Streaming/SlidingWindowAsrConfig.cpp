/*
 * Builds window settings, derives the sample count of one window from them and refuses settings
 * the model cannot take. The presets and the applying functions return new records and leave the
 * original untouched. Nothing is checked on construction, so a bad value surfaces only when
 * validate() runs, which relies on windowSamples() for the total length.
 */
#include "Korvane/Streaming/SlidingWindowAsrConfig.h"

#include "Korvane/Shared/DecimalText.h"
#include "Korvane/Streaming/SlidingWindowAsrError.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>
#include <utility>

namespace korvane {

namespace {

constexpr double samplesPerSecond = 16000;

// The product truncated toward zero, kept inside the 64-bit range.
std::int64_t truncatedSamples(double seconds) {
    // 11.0 s gives 176000 samples; a fraction of a sample is dropped, so 0.8 becomes 0.
    const double product = seconds * samplesPerSecond;
    // NaN fails both comparisons below and would reach the cast, whose result is then undefined.
    if (std::isnan(product)) return 0;
    // 2^63 is exactly representable; every double below it converts.
    constexpr double limit = 9223372036854775808.0;
    if (product >= limit) return std::numeric_limits<std::int64_t>::max();
    // Strictly less, because -2^63 itself fits the type.
    if (product < -limit) return std::numeric_limits<std::int64_t>::min();
    return static_cast<std::int64_t>(product);
}

// Addition overflows only when both operands have the same sign, so the sign of `a` tells which
// end to return.
std::int64_t saturatingSum(std::int64_t a, std::int64_t b) {
    std::int64_t sum = 0;
    if (!__builtin_add_overflow(a, b, &sum)) return sum;
    return a > 0 ? std::numeric_limits<std::int64_t>::max() : std::numeric_limits<std::int64_t>::min();
}

} // namespace

SlidingWindowAsrConfig::SlidingWindowAsrConfig(double chunkSeconds, double hypothesisChunkSeconds,
                                               double leftContextSeconds, double rightContextSeconds,
                                               double minContextForConfirmation, double confirmationThreshold,
                                               std::optional<TdtConfig> tdtConfig, std::optional<Language> language)
    : chunkSeconds(chunkSeconds), hypothesisChunkSeconds(hypothesisChunkSeconds),
      leftContextSeconds(leftContextSeconds), rightContextSeconds(rightContextSeconds),
      minContextForConfirmation(minContextForConfirmation), confirmationThreshold(confirmationThreshold),
      tdtConfig(std::move(tdtConfig)), language(language) {}

// The argument order is the reverse of custom(); both are doubles, so a swap compiles silently.
SlidingWindowAsrConfig::SlidingWindowAsrConfig(double confirmationThreshold, double chunkDuration)
    : SlidingWindowAsrConfig(custom(chunkDuration, confirmationThreshold)) {}

SlidingWindowAsrConfig SlidingWindowAsrConfig::defaultConfig() {
    return SlidingWindowAsrConfig();
}

SlidingWindowAsrConfig SlidingWindowAsrConfig::streaming() {
    SlidingWindowAsrConfig config;
    config.hypothesisChunkSeconds = 1.0;
    config.confirmationThreshold = 0.8;
    return config;
}

// The hypothesis length is half the chunk but at most 1 s: a 1.5 s chunk gives 0.75, an 11 s chunk
// gives 1.0. With 2 s of context on each side, validate() accepts chunks up to 11 s.
SlidingWindowAsrConfig SlidingWindowAsrConfig::custom(double chunkDuration, double confirmationThreshold) {
    return SlidingWindowAsrConfig(chunkDuration, std::min(0.5 * chunkDuration, 1.0), 2.0, 2.0, 10.0,
                                  confirmationThreshold, std::nullopt, std::nullopt);
}

SlidingWindowAsrConfig SlidingWindowAsrConfig::applyingTdtConfig(TdtConfig settings) const {
    SlidingWindowAsrConfig copy = *this;
    copy.tdtConfig = std::move(settings);
    return copy;
}

SlidingWindowAsrConfig SlidingWindowAsrConfig::applyingLanguage(std::optional<Language> value) const {
    SlidingWindowAsrConfig copy = *this;
    copy.language = value;
    return copy;
}

// The defaults give 32000 + 176000 + 32000 = 240000, exactly the maximum.
std::int64_t SlidingWindowAsrConfig::windowSamples() const {
    return saturatingSum(saturatingSum(truncatedSamples(leftContextSeconds), truncatedSamples(chunkSeconds)),
                         truncatedSamples(rightContextSeconds));
}

void SlidingWindowAsrConfig::validate() const {
    const std::pair<const char*, double> durations[] = {
        {"chunkSeconds", chunkSeconds},
        {"leftContextSeconds", leftContextSeconds},
        {"rightContextSeconds", rightContextSeconds},
        {"minContextForConfirmation", minContextForConfirmation},
    };
    // The finite test is needed besides the sign test, since NaN < 0 is false.
    for (const auto& [name, value] : durations)
        if (!std::isfinite(value) || value < 0)
            throw SlidingWindowAsrError::invalidConfiguration(std::string(name) + " must be a finite, non-negative " +
                                                              "number of seconds, not " + decimalText(value));

    // A chunk of 11.5 s with default contexts gives 248000 samples and is refused; a window of
    // exactly 240000 passes.
    const std::int64_t samples = windowSamples();
    if (samples > maximumWindowSamples)
        throw SlidingWindowAsrError::invalidConfiguration(
            "leftContextSeconds + chunkSeconds + rightContextSeconds = " +
            decimalText(leftContextSeconds + chunkSeconds + rightContextSeconds) + "s (" + std::to_string(samples) +
            " samples) exceeds the model's maximum input of 15.0s (240000 samples at 16 kHz)");
}

} // namespace korvane
