/*
 * Answers language lookups from canaryLanguageTable: by position from a language to its code or
 * token id, and by a linear scan from a code back to its language.
 */
#include "Korvane/ASR/Canary/CanaryLanguage.h"

namespace korvane {

std::array<CanaryLanguage, 25> allCanaryLanguages() {
    std::array<CanaryLanguage, 25> languages{};
    for (std::size_t i = 0; i < canaryLanguageTable.size(); ++i) languages[i] = canaryLanguageTable[i].language;
    return languages;
}

std::string_view rawValue(CanaryLanguage language) {
    // The enum value is the row index, so the table must keep the enum's order.
    return canaryLanguageTable[static_cast<std::size_t>(language)].code;
}

std::int32_t tokenId(CanaryLanguage language) {
    return canaryLanguageTable[static_cast<std::size_t>(language)].tokenId;
}

std::optional<CanaryLanguage> canaryLanguageFromRawValue(std::string_view code) {
    for (const CanaryLanguageEntry& entry : canaryLanguageTable)
        if (entry.code == code) return entry.language;
    return std::nullopt;
}

} // namespace korvane
