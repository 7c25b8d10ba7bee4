#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>

namespace korvane {

// The PocketTTS language packs of the model repository, in catalogue order.
enum class PocketTtsLanguage {
    english,
    english2026Apr,
    french24L,
    german,
    german24L,
    italian,
    italian24L,
    portuguese,
    portuguese24L,
    spanish,
    spanish24L,
};

namespace PocketTtsLanguages {

inline constexpr std::array<PocketTtsLanguage, 11> allCases = {
    PocketTtsLanguage::english,    PocketTtsLanguage::english2026Apr, PocketTtsLanguage::french24L,
    PocketTtsLanguage::german,     PocketTtsLanguage::german24L,      PocketTtsLanguage::italian,
    PocketTtsLanguage::italian24L, PocketTtsLanguage::portuguese,     PocketTtsLanguage::portuguese24L,
    PocketTtsLanguage::spanish,    PocketTtsLanguage::spanish24L,
};

// "english", "english_2026-04", "french_24l", "german", ...
std::string_view rawValue(PocketTtsLanguage language);
// Exact, case-sensitive raw values only (" english" and "English" are none).
std::optional<PocketTtsLanguage> fromRawValue(std::string_view text);
// The pack's folder in the repository: "v2.1/english_2026-10" for the plain
// English pack, "v2.1/english" for the April one, else "v2.1/<raw value>".
std::string repoSubdirectory(PocketTtsLanguage language);
// Transformer layers of the pack's models and of every key/value state: 24
// for the "_24l" packs, else 6.
int transformerLayers(PocketTtsLanguage language);
bool isEnglish(PocketTtsLanguage language);
// 0.3 for `english` alone, 0.7 for every other pack.
float defaultTemperature(PocketTtsLanguage language);

} // namespace PocketTtsLanguages

} // namespace korvane
