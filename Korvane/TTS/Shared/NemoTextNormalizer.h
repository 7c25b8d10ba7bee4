#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace korvane {

// Text for speech synthesis by the engine's built-in grammars, in seven
// languages.
namespace NemoTextNormalizer {

inline constexpr bool isAvailable = true;

enum class Language { english, mandarin, japanese, french, spanish, german, hindi };

// The code the engine knows the language by: "en", "zh", ...
std::string_view rawValue(Language language);
// The language of exactly such a code; nothing for any other ("en-US").
std::optional<Language> languageFromRawValue(std::string_view rawValue);

// The spoken form of the text; the text itself when the engine gives none.
std::string normalize(std::string_view text, Language language);

} // namespace NemoTextNormalizer

} // namespace korvane
