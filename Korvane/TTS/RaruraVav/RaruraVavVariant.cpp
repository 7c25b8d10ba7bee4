/*
 * Maps a language variant to its text name, hub repository, default voice, voice list and folder
 * layout. The functions are plain switches or comparisons that keep no state of their own. Names
 * are spelled out in one switch only, and parsing a name searches through that same switch, so the
 * two directions cannot drift apart.
 */
#include "Korvane/TTS/RaruraVav/RaruraVavVariant.h"

#include "Korvane/TTS/RaruraVav/RaruraVavConstants.h"

namespace korvane::RaruraVavVariants {

std::string_view rawValue(RaruraVavVariant variant) {
    switch (variant) {
    case RaruraVavVariant::english:
        return "english";
    case RaruraVavVariant::mandarin:
        return "mandarin";
    case RaruraVavVariant::japanese:
        return "japanese";
    case RaruraVavVariant::spanish:
        return "spanish";
    case RaruraVavVariant::french:
        return "french";
    }
    // With no default label, a compiler can warn when a new enumerator is left out above. This
    // return covers a value cast from outside the enumerators.
    return "english";
}

// Searches allCases, so a variant missing from that array could still be named by rawValue but
// never parsed back.
std::optional<RaruraVavVariant> fromRawValue(std::string_view text) {
    for (const RaruraVavVariant variant : allCases)
        if (rawValue(variant) == text) return variant;
    return std::nullopt;
}

Repo repo(RaruraVavVariant variant) {
    switch (variant) {
    case RaruraVavVariant::mandarin:
        return Repo::raruraVavZh;
    case RaruraVavVariant::japanese:
        return Repo::raruraVavJa;
    // These three share one repository and differ only in their voices.
    case RaruraVavVariant::english:
    case RaruraVavVariant::spanish:
    case RaruraVavVariant::french:
        return Repo::raruraVav;
    }
    return Repo::raruraVav;
}

std::string_view defaultVoice(RaruraVavVariant variant) {
    switch (variant) {
    case RaruraVavVariant::english:
        return RaruraVavConstants::defaultVoice;
    case RaruraVavVariant::mandarin:
        return RaruraVavConstants::defaultVoiceMandarin;
    case RaruraVavVariant::japanese:
        return RaruraVavConstants::defaultVoiceJapanese;
    case RaruraVavVariant::spanish:
        return RaruraVavConstants::defaultVoiceSpanish;
    case RaruraVavVariant::french:
        return RaruraVavConstants::defaultVoiceFrench;
    }
    return RaruraVavConstants::defaultVoice;
}

const std::vector<std::string>& knownVoices(RaruraVavVariant variant) {
    switch (variant) {
    case RaruraVavVariant::mandarin:
        return RaruraVavConstants::mandarinVoices();
    case RaruraVavVariant::japanese:
        return RaruraVavConstants::japaneseVoices();
    case RaruraVavVariant::spanish:
        return RaruraVavConstants::spanishVoices();
    case RaruraVavVariant::french:
        return RaruraVavConstants::frenchVoices();
    // English leaves the switch and shares the final return with values outside the enumerators.
    case RaruraVavVariant::english:
        break;
    }
    return RaruraVavConstants::englishVoices();
}

bool useVoicesSubdir(RaruraVavVariant variant) {
    return variant == RaruraVavVariant::mandarin || variant == RaruraVavVariant::japanese;
}

} // namespace korvane::RaruraVavVariants
