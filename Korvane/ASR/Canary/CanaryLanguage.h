#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>

namespace korvane {

// The 25 languages of the Canary model, each with the token id its decoder
// prompt uses for it.
enum class CanaryLanguage {
    bulgarian,
    croatian,
    czech,
    danish,
    dutch,
    english,
    estonian,
    finnish,
    french,
    german,
    greek,
    hungarian,
    italian,
    latvian,
    lithuanian,
    maltese,
    polish,
    portuguese,
    romanian,
    russian,
    slovak,
    slovenian,
    spanish,
    swedish,
    ukrainian,
};

struct CanaryLanguageEntry {
    CanaryLanguage language;
    std::string_view code;
    std::int32_t tokenId;
};

inline constexpr std::array<CanaryLanguageEntry, 25> canaryLanguageTable = {{
    {CanaryLanguage::bulgarian, "bg", 46},   {CanaryLanguage::croatian, "hr", 58},
    {CanaryLanguage::czech, "cs", 59},       {CanaryLanguage::danish, "da", 60},
    {CanaryLanguage::dutch, "nl", 62},       {CanaryLanguage::english, "en", 64},
    {CanaryLanguage::estonian, "et", 66},    {CanaryLanguage::finnish, "fi", 70},
    {CanaryLanguage::french, "fr", 71},      {CanaryLanguage::german, "de", 78},
    {CanaryLanguage::greek, "el", 79},       {CanaryLanguage::hungarian, "hu", 89},
    {CanaryLanguage::italian, "it", 99},     {CanaryLanguage::latvian, "lv", 117},
    {CanaryLanguage::lithuanian, "lt", 120}, {CanaryLanguage::maltese, "mt", 127},
    {CanaryLanguage::polish, "pl", 150},     {CanaryLanguage::portuguese, "pt", 151},
    {CanaryLanguage::romanian, "ro", 154},   {CanaryLanguage::russian, "ru", 157},
    {CanaryLanguage::slovak, "sk", 167},     {CanaryLanguage::slovenian, "sl", 168},
    {CanaryLanguage::spanish, "es", 171},    {CanaryLanguage::swedish, "sv", 175},
    {CanaryLanguage::ukrainian, "uk", 192},
}};

// Every language, in the table's order.
std::array<CanaryLanguage, 25> allCanaryLanguages();

// The two-letter ISO 639-1 code, lower case.
std::string_view rawValue(CanaryLanguage language);
std::int32_t tokenId(CanaryLanguage language);
// Exactly one of the 25 lower-case codes; nothing for any other text.
std::optional<CanaryLanguage> canaryLanguageFromRawValue(std::string_view code);

} // namespace korvane
