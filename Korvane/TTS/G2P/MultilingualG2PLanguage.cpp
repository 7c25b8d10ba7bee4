/*
 * Maps each language to its code and back, and picks a language from a voice name. The code table
 * in rawValue is the single source: the tag, the second accessor and the reverse lookup all read
 * it, so a code is changed in one place.
 */
#include "Korvane/TTS/G2P/MultilingualG2PLanguage.h"

#include "platform/unicode/UnicodeText.h"

namespace korvane::MultilingualG2PLanguages {

std::string_view rawValue(MultilingualG2PLanguage language) {
    switch (language) {
    case MultilingualG2PLanguage::americanEnglish:
        return "eng-us";
    case MultilingualG2PLanguage::britishEnglish:
        return "eng-uk";
    case MultilingualG2PLanguage::spanish:
        return "spa";
    case MultilingualG2PLanguage::french:
        return "fra";
    case MultilingualG2PLanguage::hindi:
        return "hin";
    case MultilingualG2PLanguage::italian:
        return "ita";
    case MultilingualG2PLanguage::japanese:
        return "jpn";
    case MultilingualG2PLanguage::brazilianPortuguese:
        return "por-bz";
    case MultilingualG2PLanguage::mandarinChinese:
        return "cmn";
    }
    // Only a value cast from outside the enumerators gets here, and its code is empty.
    return {};
}

std::string_view charsiuCode(MultilingualG2PLanguage language) {
    return rawValue(language);
}

std::string prefix(MultilingualG2PLanguage language) {
    return "<" + std::string(rawValue(language)) + ">: ";
}

std::optional<MultilingualG2PLanguage> fromRawValue(std::string_view text) {
    // Searches allCases, so a language missing from that array could not be found by its code.
    // "fra" gives French, while "FRA" matches nothing.
    for (const MultilingualG2PLanguage language : allCases)
        if (rawValue(language) == text) return language;
    return std::nullopt;
}

std::optional<MultilingualG2PLanguage> fromKokoroVoice(std::string_view voice) {
    // Splits by user-perceived characters, not bytes: an "a" carrying a combining accent is one
    // character and does not match a plain "a".
    const std::vector<std::string> characters = platform::unicode::graphemeClusters(voice);
    if (characters.size() < 2) return std::nullopt;
    const std::string pair = characters[0] + characters[1];
    // The first letter decides the language; the second may be "f" or "m" with the same result, so
    // "af" and "am" both give American English.
    if (pair == "af" || pair == "am") return MultilingualG2PLanguage::americanEnglish;
    if (pair == "bf" || pair == "bm") return MultilingualG2PLanguage::britishEnglish;
    if (pair == "ef" || pair == "em") return MultilingualG2PLanguage::spanish;
    if (pair == "ff" || pair == "fm") return MultilingualG2PLanguage::french;
    if (pair == "hf" || pair == "hm") return MultilingualG2PLanguage::hindi;
    if (pair == "if" || pair == "im") return MultilingualG2PLanguage::italian;
    if (pair == "jf" || pair == "jm") return MultilingualG2PLanguage::japanese;
    if (pair == "pf" || pair == "pm") return MultilingualG2PLanguage::brazilianPortuguese;
    if (pair == "zf" || pair == "zm") return MultilingualG2PLanguage::mandarinChinese;
    return std::nullopt;
}

} // namespace korvane::MultilingualG2PLanguages
