/*
 * Translates between language prompts, their codes and their numeric ids through one constant
 * table. A row's position is the enumeration value, so the table and the enumeration must keep the
 * same order and length.
 */
#include "Korvane/Streaming/NemotronUnifiedLanguage.h"

#include <cstddef>

namespace korvane {

namespace {

struct LanguageEntry {
    std::string_view rawValue;
    std::int32_t promptId;
};

// Indexed by the enumeration.
constexpr std::array<LanguageEntry, 26> languageTable{{
    {"auto", 127}, {"bg", 30}, {"cs", 22}, {"da", 25}, {"de", 9},  {"el", 21}, {"en", 0},  {"es", 3},   {"et", 60},
    {"fi", 26},    {"fr", 8},  {"hr", 29}, {"hu", 23}, {"it", 15}, {"lt", 31}, {"lv", 61}, {"mt", 102}, {"nl", 16},
    {"pl", 17},    {"pt", 13}, {"ro", 20}, {"ru", 11}, {"sk", 28}, {"sl", 62}, {"sv", 24}, {"uk", 19},
}};

// Does no range check: the value must be a declared enumerator. For example, de has the value 4
// and selects the row {"de", 9}.
const LanguageEntry& entry(NemotronUnifiedLanguage language) {
    return languageTable[static_cast<std::size_t>(language)];
}

} // namespace

// Casting the indices 0 to 25 works because the enumerators are numbered from zero without gaps.
const std::array<NemotronUnifiedLanguage, 26> allNemotronUnifiedLanguages = [] {
    std::array<NemotronUnifiedLanguage, 26> languages{};
    for (std::size_t index = 0; index < languages.size(); ++index) {
        languages[index] = static_cast<NemotronUnifiedLanguage>(index);
    }
    return languages;
}();

// The view points at a string literal, so it stays valid for the whole program.
std::string_view rawValue(NemotronUnifiedLanguage language) {
    return entry(language).rawValue;
}

std::optional<NemotronUnifiedLanguage> nemotronUnifiedLanguage(std::string_view rawValue) {
    for (std::size_t index = 0; index < languageTable.size(); ++index) {
        if (languageTable[index].rawValue == rawValue) return static_cast<NemotronUnifiedLanguage>(index);
    }
    return std::nullopt;
}

std::int32_t promptId(NemotronUnifiedLanguage language) {
    return entry(language).promptId;
}

} // namespace korvane
