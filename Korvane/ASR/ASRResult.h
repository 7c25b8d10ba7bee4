#pragma once

#include "Korvane/ASR/ASRPerformanceMetrics.h"
#include "Korvane/ASR/TokenTiming.h"
#include "Korvane/ASR/VocabularyRescorer.h"
#include "platform/foundation/JsonCoding.h"

#include <optional>
#include <string>
#include <tuple>
#include <vector>

namespace korvane {

// The outcome of one transcription. Its JSON form uses the field names as
// keys; absent optional fields are left out.
struct ASRResult {
    std::string text;
    float confidence = 0;
    // Seconds of audio.
    double duration = 0;
    // Seconds of wall-clock time.
    double processingTime = 0;
    std::optional<std::vector<TokenTiming>> tokenTimings;
    std::optional<ASRPerformanceMetrics> performanceMetrics;
    std::optional<std::vector<std::string>> ctcDetectedTerms;
    std::optional<std::vector<std::string>> ctcAppliedTerms;
    std::optional<std::vector<VocabularyRescorer::RescoringResult>> ctcReplacements;

    // Audio seconds per second of processing, in single precision and
    // unguarded: no processing time gives infinity (NaN for no audio either).
    float rtfx() const;

    // A copy with the text and the three vocabulary fields replaced and
    // everything else kept.
    ASRResult withRescoring(std::string text, std::optional<std::vector<std::string>> detected,
                            std::optional<std::vector<std::string>> applied,
                            std::optional<std::vector<VocabularyRescorer::RescoringResult>> replacements) const;

    bool operator==(const ASRResult&) const = default;

    static constexpr auto jsonFields() {
        using platform::foundation::jsonField;
        return std::tuple{jsonField("text", &ASRResult::text),
                          jsonField("confidence", &ASRResult::confidence),
                          jsonField("duration", &ASRResult::duration),
                          jsonField("processingTime", &ASRResult::processingTime),
                          jsonField("tokenTimings", &ASRResult::tokenTimings),
                          jsonField("performanceMetrics", &ASRResult::performanceMetrics),
                          jsonField("ctcDetectedTerms", &ASRResult::ctcDetectedTerms),
                          jsonField("ctcAppliedTerms", &ASRResult::ctcAppliedTerms),
                          jsonField("ctcReplacements", &ASRResult::ctcReplacements)};
    }
};

} // namespace korvane
