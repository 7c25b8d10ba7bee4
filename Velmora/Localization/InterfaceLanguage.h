#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace velmora {

// The language of the application's own texts; `system` follows the user's
// desktop languages. The raw value is the language code.
enum class InterfaceLanguage {
    system,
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
    turkish,
    ukrainian,
};

constexpr auto jsonNames(InterfaceLanguage) {
    using L = InterfaceLanguage;
    return std::array<std::pair<InterfaceLanguage, std::string_view>, 27>{{
        {L::system, "system"}, {L::bulgarian, "bg"}, {L::croatian, "hr"},  {L::czech, "cs"},      {L::danish, "da"},
        {L::dutch, "nl"},      {L::english, "en"},   {L::estonian, "et"},  {L::finnish, "fi"},    {L::french, "fr"},
        {L::german, "de"},     {L::greek, "el"},     {L::hungarian, "hu"}, {L::italian, "it"},    {L::latvian, "lv"},
        {L::lithuanian, "lt"}, {L::maltese, "mt"},   {L::polish, "pl"},    {L::portuguese, "pt"}, {L::romanian, "ro"},
        {L::russian, "ru"},    {L::slovak, "sk"},    {L::slovenian, "sl"}, {L::spanish, "es"},    {L::swedish, "sv"},
        {L::turkish, "tr"},    {L::ukrainian, "uk"},
    }};
}

// Every case, in the order pickers list them.
inline constexpr auto allInterfaceLanguages = [] {
    std::array<InterfaceLanguage, jsonNames(InterfaceLanguage{}).size()> cases{};
    for (std::size_t i = 0; i < cases.size(); ++i) cases[i] = jsonNames(InterfaceLanguage{})[i].first;
    return cases;
}();

std::string_view rawValue(InterfaceLanguage language);
std::optional<InterfaceLanguage> interfaceLanguageFromRawValue(std::string_view rawValue);

// The two-letter code texts are looked up in. `system` takes the first of
// the user's preferred languages that is an interface language, else "en".
std::string resolvedLanguageCode(InterfaceLanguage language);

// The name of `language` written in `in`: the locale's own name of the
// language, capitalised by that locale's rules ("Allemand" in French);
// `system` is named by the text "interface.language.system".
std::string displayName(InterfaceLanguage language, InterfaceLanguage in);

} // namespace velmora
