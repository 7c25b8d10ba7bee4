/*
 * Gives each model size its text, folder and repository. Text is read back by comparing it with
 * rawValue over allCases, so both directions share one spelling. Whatever is not micro counts as
 * nano here.
 */
#include "Korvane/TTS/Morrant/MorrantVariant.h"

namespace korvane::MorrantVariants {

std::string_view rawValue(MorrantVariant variant) {
    return variant == MorrantVariant::micro ? "micro" : "nano";
}

std::string_view subdirectory(MorrantVariant variant) {
    return rawValue(variant);
}

std::optional<MorrantVariant> fromRawValue(std::string_view text) {
    for (MorrantVariant variant : allCases)
        if (rawValue(variant) == text) return variant;
    return std::nullopt;
}

Repo repo(MorrantVariant variant) {
    return variant == MorrantVariant::micro ? Repo::morrantMicro : Repo::morrantNano;
}

} // namespace korvane::MorrantVariants
