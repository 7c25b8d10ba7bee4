/*
 * Builds the decoder prompt for a language pair and the voice activity settings for segmenting
 * speech.
 */
#include "Korvane/ASR/Canary/CanaryConfig.h"

#include "Korvane/ASR/ASRError.h"

#include <limits>
#include <string>

namespace korvane::CanaryConfig {

std::vector<std::int32_t> makePrompt(CanaryLanguage source, CanaryLanguage target, bool pnc) {
    // German to German and German to English pass; German to French throws.
    if (target != CanaryLanguage::english && source != CanaryLanguage::english && source != target)
        throw ASRError::processingFailed("canary-1b-v2 only supports translation to or from English; " +
                                         std::string(rawValue(source)) + "\u2192" + std::string(rawValue(target)) +
                                         " is not a trained task");
    // Slots 4 and 5 must match promptSourceLangIndex and promptTargetLangIndex. English to English
    // with `pnc` true yields exactly promptEnTranscribePnc.
    return {16053, 7, static_cast<std::int32_t>(bosId), 16, tokenId(source), tokenId(target), pnc ? 5 : 6, 9, 11, 13};
}

VadSegmentationConfig vadSegmentation(double minSilence) {
    return VadSegmentationConfig(0.15, minSilence, std::numeric_limits<double>::infinity(), 0.1, 0.3f, std::nullopt,
                                 0.15f, 0.098, true);
}

} // namespace korvane::CanaryConfig
