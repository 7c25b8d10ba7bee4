/*
 * Maps each language to its two-letter code and script, and a code back to its language, from one
 * constant table. The forward lookups index the table by the enum's numeric value, while the
 * reverse lookup scans it. Compile-time checks hold the enum, allLanguages and the table to one
 * order, so a new language goes in at the same position in all three.
 */
#include "Korvane/Shared/Language.h"

namespace korvane {

namespace {

struct LanguageRow {
    Language language;
    std::string_view code;
    Script script;
};

constexpr LanguageRow languageTable[] = {
    {Language::english, "en", Script::latin},       {Language::spanish, "es", Script::latin},
    {Language::french, "fr", Script::latin},        {Language::german, "de", Script::latin},
    {Language::italian, "it", Script::latin},       {Language::portuguese, "pt", Script::latin},
    {Language::romanian, "ro", Script::latin},      {Language::dutch, "nl", Script::latin},
    {Language::danish, "da", Script::latin},        {Language::swedish, "sv", Script::latin},
    {Language::finnish, "fi", Script::latin},       {Language::hungarian, "hu", Script::latin},
    {Language::estonian, "et", Script::latin},      {Language::latvian, "lv", Script::latin},
    {Language::lithuanian, "lt", Script::latin},    {Language::maltese, "mt", Script::latin},
    {Language::polish, "pl", Script::latin},        {Language::czech, "cs", Script::latin},
    {Language::slovak, "sk", Script::latin},        {Language::slovenian, "sl", Script::latin},
    {Language::croatian, "hr", Script::latin},      {Language::bosnian, "bs", Script::latin},
    {Language::russian, "ru", Script::cyrillic},    {Language::ukrainian, "uk", Script::cyrillic},
    {Language::belarusian, "be", Script::cyrillic}, {Language::bulgarian, "bg", Script::cyrillic},
    {Language::serbian, "sr", Script::cyrillic},    {Language::greek, "el", Script::greek},
};

static_assert(std::size(languageTable) == allLanguages.size());
// Indexing by enum value works only if entry i holds the language whose value is i. French has
// value 2, so it must be row 2; a row out of place stops the build instead of handing out another
// language's code.
static_assert([] {
    for (std::size_t i = 0; i < allLanguages.size(); ++i) {
        if (languageTable[i].language != allLanguages[i] || static_cast<std::size_t>(allLanguages[i]) != i)
            return false;
    }
    return true;
}());

// The index is not range-checked: the argument must be one of the enumerators, not an arbitrary
// integer cast to Language.
const LanguageRow& row(Language language) {
    return languageTable[static_cast<std::size_t>(language)];
}

} // namespace

std::string_view rawValue(Language language) {
    return row(language).code;
}

Script script(Language language) {
    return row(language).script;
}

std::optional<Language> languageFromRawValue(std::string_view code) {
    for (const auto& entry : languageTable) {
        if (entry.code == code) return entry.language;
    }
    return std::nullopt;
}

} // namespace korvane
