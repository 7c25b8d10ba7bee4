/*
 * Passes text through the C functions of the normalization engine, with a single table that ties
 * each language to its code. Both lookups search that table, one in each direction, so a new
 * language needs an entry there.
 */
#include "Korvane/TTS/Shared/NemoTextNormalizer.h"

#include "text_normalization.h"

#include <array>
#include <utility>

namespace korvane::NemoTextNormalizer {

namespace {

constexpr std::array<std::pair<Language, std::string_view>, 7> codes{{
    {Language::english, "en"},
    {Language::mandarin, "zh"},
    {Language::japanese, "ja"},
    {Language::french, "fr"},
    {Language::spanish, "es"},
    {Language::german, "de"},
    {Language::hindi, "hi"},
}};

} // namespace

std::string_view rawValue(Language language) {
    for (const auto& [each, code] : codes) {
        if (each == language) return code;
    }
    // Reached only for a value without a table entry.
    return {};
}

std::optional<Language> languageFromRawValue(std::string_view rawValue) {
    for (const auto& [language, code] : codes) {
        if (code == rawValue) return language;
    }
    return std::nullopt;
}

std::string normalize(std::string_view text, Language language) {
    // The engine would read only up to a NUL.
    if (text.find('\0') != std::string_view::npos) return std::string(text);
    // A string_view need not end in a NUL, which the C function relies on to find the end.
    const std::string terminated(text);
    const std::string code(rawValue(language));
    char* result = nemo_tn_fst(terminated.c_str(), code.c_str());
    if (!result) return terminated;
    // Copied first, because the engine's buffer is gone once it is released.
    std::string spoken(result);
    nemo_free_string(result);
    return spoken;
}

} // namespace korvane::NemoTextNormalizer
