#pragma once

#include <array>
#include <optional>
#include <string_view>

namespace korvane {

// Writing systems of the recognition languages.
enum class Script { latin, cyrillic, greek };

// The European recognition languages; the raw value is the two-letter code.
enum class Language {
    english,
    spanish,
    french,
    german,
    italian,
    portuguese,
    romanian,
    dutch,
    danish,
    swedish,
    finnish,
    hungarian,
    estonian,
    latvian,
    lithuanian,
    maltese,
    polish,
    czech,
    slovak,
    slovenian,
    croatian,
    bosnian,
    russian,
    ukrainian,
    belarusian,
    bulgarian,
    serbian,
    greek,
};

// Every language, in the order above.
inline constexpr std::array<Language, 28> allLanguages = {
    Language::english,    Language::spanish,   Language::french,   Language::german,    Language::italian,
    Language::portuguese, Language::romanian,  Language::dutch,    Language::danish,    Language::swedish,
    Language::finnish,    Language::hungarian, Language::estonian, Language::latvian,   Language::lithuanian,
    Language::maltese,    Language::polish,    Language::czech,    Language::slovak,    Language::slovenian,
    Language::croatian,   Language::bosnian,   Language::russian,  Language::ukrainian, Language::belarusian,
    Language::bulgarian,  Language::serbian,   Language::greek,
};

// "en", "es", ...
std::string_view rawValue(Language language);
Script script(Language language);
// Exact, case-sensitive match of the code; "EN" gives nothing.
std::optional<Language> languageFromRawValue(std::string_view code);

} // namespace korvane
