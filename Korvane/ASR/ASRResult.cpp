/*
 * Computes the speed factor of a transcription and derives rescored copies of it. For example, 30
 * s of audio processed in 2 s gives 15.
 */
#include "Korvane/ASR/ASRResult.h"

#include <utility>

namespace korvane {

float ASRResult::rtfx() const {
    return static_cast<float>(duration) / static_cast<float>(processingTime);
}

ASRResult ASRResult::withRescoring(std::string text, std::optional<std::vector<std::string>> detected,
                                   std::optional<std::vector<std::string>> applied,
                                   std::optional<std::vector<VocabularyRescorer::RescoringResult>> replacements) const {
    // Starting from a full copy carries timings and confidence over, including fields added later.
    ASRResult result = *this;
    result.text = std::move(text);
    result.ctcDetectedTerms = std::move(detected);
    result.ctcAppliedTerms = std::move(applied);
    result.ctcReplacements = std::move(replacements);
    return result;
}

} // namespace korvane
