/*
 * Maps each language pack to its stable text name, repository folder, layer count and default
 * sampling temperature. fromRawValue searches with rawValue itself, so the two directions cannot
 * drift apart.
 */
#include "Korvane/TTS/PocketTTS/PocketTtsLanguage.h"

namespace korvane::PocketTtsLanguages {

std::string_view rawValue(PocketTtsLanguage language) {
    switch (language) {
    case PocketTtsLanguage::english:
        return "english";
    case PocketTtsLanguage::english2026Apr:
        return "english_2026-04";
    case PocketTtsLanguage::french24L:
        return "french_24l";
    case PocketTtsLanguage::german:
        return "german";
    case PocketTtsLanguage::german24L:
        return "german_24l";
    case PocketTtsLanguage::italian:
        return "italian";
    case PocketTtsLanguage::italian24L:
        return "italian_24l";
    case PocketTtsLanguage::portuguese:
        return "portuguese";
    case PocketTtsLanguage::portuguese24L:
        return "portuguese_24l";
    case PocketTtsLanguage::spanish:
        return "spanish";
    case PocketTtsLanguage::spanish24L:
        return "spanish_24l";
    }
    // Reached only for a value outside the enumerators. Without a default case, compilers can warn
    // when a new enumerator is not handled above.
    return "english";
}

std::optional<PocketTtsLanguage> fromRawValue(std::string_view text) {
    // Only packs listed in allCases can be found, so a new enumerator has to be added there as
    // well.
    for (PocketTtsLanguage language : allCases)
        if (rawValue(language) == text) return language;
    return std::nullopt;
}

std::string repoSubdirectory(PocketTtsLanguage language) {
    // The two English packs break the rule: the newer build lives in a dated
    // folder, the older one in the undated folder.
    if (language == PocketTtsLanguage::english) return "v2.1/english_2026-10";
    if (language == PocketTtsLanguage::english2026Apr) return "v2.1/english";
    return "v2.1/" + std::string(rawValue(language));
}

int transformerLayers(PocketTtsLanguage language) {
    switch (language) {
    case PocketTtsLanguage::french24L:
    case PocketTtsLanguage::german24L:
    case PocketTtsLanguage::italian24L:
    case PocketTtsLanguage::portuguese24L:
    case PocketTtsLanguage::spanish24L:
        return 24;
    // A new 24-layer pack has to be listed above, or it silently gets 6 here; such a count then
    // fails the layer checks in discover.
    default:
        return 6;
    }
}

// Covers both English packs; comparing with `english` alone would miss english2026Apr.
bool isEnglish(PocketTtsLanguage language) {
    return language == PocketTtsLanguage::english || language == PocketTtsLanguage::english2026Apr;
}

float defaultTemperature(PocketTtsLanguage language) {
    return language == PocketTtsLanguage::english ? 0.3f : 0.7f;
}

} // namespace korvane::PocketTtsLanguages
