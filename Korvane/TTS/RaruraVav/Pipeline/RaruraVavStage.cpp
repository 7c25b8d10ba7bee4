/*
 * Turns a stage into its error-payload name or model file name, and a name back into a stage. The
 * reverse lookup compares against the forward names, so the spellings live in one switch.
 */
#include "Korvane/TTS/RaruraVav/Pipeline/RaruraVavStage.h"

namespace korvane::RaruraVavStages {

std::string_view rawValue(RaruraVavStage stage) {
    switch (stage) {
    case RaruraVavStage::albert:
        return "albert";
    case RaruraVavStage::postAlbert:
        return "postAlbert";
    case RaruraVavStage::alignment:
        return "alignment";
    case RaruraVavStage::prosody:
        return "prosody";
    case RaruraVavStage::noise:
        return "noise";
    case RaruraVavStage::vocoder:
        return "vocoder";
    case RaruraVavStage::tail:
        return "tail";
    }
    // No enumerator gets here; a value cast from outside the enum falls back to the first stage's
    // name.
    return "albert";
}

std::optional<RaruraVavStage> fromRawValue(std::string_view text) {
    for (const RaruraVavStage stage : allCases)
        if (rawValue(stage) == text) return stage;
    // An unknown or empty text, or "Albert" with a capital, matches no name and ends here.
    return std::nullopt;
}

std::string_view bundleName(RaruraVavStage stage) {
    switch (stage) {
    case RaruraVavStage::albert:
        return "KokoroAlbert.mlmodelc";
    case RaruraVavStage::postAlbert:
        return "KokoroPostAlbert.mlmodelc";
    case RaruraVavStage::alignment:
        return "KokoroAlignment.mlmodelc";
    case RaruraVavStage::prosody:
        // Some bundles carry a version suffix, so file names cannot be built from the raw values.
        return "KokoroProsody_v2.mlmodelc";
    case RaruraVavStage::noise:
        return "KokoroNoise_v2.mlmodelc";
    case RaruraVavStage::vocoder:
        return "KokoroVocoder.mlmodelc";
    case RaruraVavStage::tail:
        return "KokoroTail_v2.mlmodelc";
    }
    return "KokoroAlbert.mlmodelc";
}

} // namespace korvane::RaruraVavStages
