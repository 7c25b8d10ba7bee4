#pragma once

#include "Korvane/ASR/TdtConfig.h"
#include "Korvane/Shared/Language.h"

#include <cstdint>
#include <optional>

namespace korvane {

struct ASRConfig;

// Settings of the sliding-window recognizer: how much new audio one window
// contributes, how much context it decodes around it, and when its text may
// be confirmed. Durations are seconds.
struct SlidingWindowAsrConfig {
    // The largest window the offline recognizer accepts: 15 s at 16 kHz.
    static constexpr std::int64_t maximumWindowSamples = 240000;

    double chunkSeconds = 11.0;
    // Carried for callers; the recognizer does not read it.
    double hypothesisChunkSeconds = 2.0;
    double leftContextSeconds = 2.0;
    double rightContextSeconds = 2.0;
    // Audio received in total before a window's text may be confirmed.
    double minContextForConfirmation = 10.0;
    double confirmationThreshold = 0.85;
    // Absent: the recognizer's built-in decoder settings.
    std::optional<TdtConfig> tdtConfig;
    std::optional<Language> language;

    // The default preset.
    SlidingWindowAsrConfig() = default;
    SlidingWindowAsrConfig(double chunkSeconds, double hypothesisChunkSeconds, double leftContextSeconds,
                           double rightContextSeconds, double minContextForConfirmation, double confirmationThreshold,
                           std::optional<TdtConfig> tdtConfig, std::optional<Language> language);
    // The same record as `custom(chunkDuration, confirmationThreshold)`.
    SlidingWindowAsrConfig(double confirmationThreshold, double chunkDuration);

    // (The name `default` is taken by C++.)
    static SlidingWindowAsrConfig defaultConfig();
    // Quicker hypotheses and a lower confirmation threshold.
    static SlidingWindowAsrConfig streaming();
    static SlidingWindowAsrConfig custom(double chunkDuration, double confirmationThreshold);

    SlidingWindowAsrConfig applyingTdtConfig(TdtConfig settings) const;
    // No language clears it.
    SlidingWindowAsrConfig applyingLanguage(std::optional<Language> value) const;

    // Samples of one full window: left context, chunk and right context, each
    // truncated on its own. A product that is not a number counts as 0, one
    // beyond the 64-bit range as that range's end, and the sum saturates, so
    // a nonsensical configuration gives a count that `validate()` refuses
    // rather than undefined arithmetic.
    std::int64_t windowSamples() const;

    // The offline recognizer's settings for decoding windows: this record's
    // decoder settings (the built-in ones when absent) and the recognizer's
    // defaults otherwise. Defined with the recognizer, which links it.
    ASRConfig asrConfig() const;

    // Throws SlidingWindowAsrError(invalidConfiguration) when a duration is
    // negative or not finite, or a window would exceed the model's maximum
    // input.
    void validate() const;

    bool operator==(const SlidingWindowAsrConfig&) const = default;
};

} // namespace korvane
