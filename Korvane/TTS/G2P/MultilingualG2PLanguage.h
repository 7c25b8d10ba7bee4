#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>

namespace korvane {

// The languages the byte-level grapheme-to-phoneme model reads, each known by
// the language code the model was trained with.
enum class MultilingualG2PLanguage {
    americanEnglish,
    britishEnglish,
    spanish,
    french,
    hindi,
    italian,
    japanese,
    brazilianPortuguese,
    mandarinChinese,
};

namespace MultilingualG2PLanguages {

inline constexpr std::array<MultilingualG2PLanguage, 9> allCases = {
    MultilingualG2PLanguage::americanEnglish, MultilingualG2PLanguage::britishEnglish,
    MultilingualG2PLanguage::spanish,         MultilingualG2PLanguage::french,
    MultilingualG2PLanguage::hindi,           MultilingualG2PLanguage::italian,
    MultilingualG2PLanguage::japanese,        MultilingualG2PLanguage::brazilianPortuguese,
    MultilingualG2PLanguage::mandarinChinese,
};

// The model's language code ("fra"); the raw value is the same text.
std::string_view rawValue(MultilingualG2PLanguage language);
std::string_view charsiuCode(MultilingualG2PLanguage language);
// The tag the model expects before a word: "<fra>: ".
std::string prefix(MultilingualG2PLanguage language);
// Exact, case-sensitive codes only.
std::optional<MultilingualG2PLanguage> fromRawValue(std::string_view text);
// The language of a Kokoro voice from its first two characters ("ff_siwis"
// is French); nothing for any other pair or a shorter name.
std::optional<MultilingualG2PLanguage> fromKokoroVoice(std::string_view voice);

} // namespace MultilingualG2PLanguages

} // namespace korvane
