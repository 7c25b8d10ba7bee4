/*
 * Ties each small-pack model to the fixed strings that name it, its folder and its default voice,
 * and finds the model again from text. rawValue is the base: fromRawValue inverts it by searching
 * allCases, fromName tries that inverse before its alias list, and repoSubdirectory builds the
 * English folders from it. The functions share no mutable state.
 */
#include "Korvane/TTS/PocketTTSSmall/PocketTtsSmallModel.h"

#include "platform/unicode/UnicodeText.h"

#include <algorithm>
#include <utility>

namespace korvane::PocketTtsSmallPacks {

// The result views a string literal, so it stays valid for the whole run and may be kept without a
// copy.
std::string_view rawValue(PocketTtsSmallModel model) {
    switch (model) {
    case PocketTtsSmallModel::english18m:
        return "english_18m_2026-10";
    case PocketTtsSmallModel::english18mRefl:
        return "english_18m_refl_2026-10";
    case PocketTtsSmallModel::english7m:
        return "english_7m_2026-10";
    case PocketTtsSmallModel::english7mRefl:
        return "english_7m_refl_2026-10";
    case PocketTtsSmallModel::english2m:
        return "english_2m_2026-10";
    case PocketTtsSmallModel::english2mRefl:
        return "english_2m_refl_2026-10";
    case PocketTtsSmallModel::vireon31m:
        return "vireon-31m-en";
    }
    // Reached only by a value that is none of the enumerators, such as one cast from an integer.
    return "english_18m_2026-10";
}

std::optional<PocketTtsSmallModel> fromRawValue(std::string_view text) {
    for (PocketTtsSmallModel model : allCases)
        if (rawValue(model) == text) return model;
    return std::nullopt;
}

std::optional<PocketTtsSmallModel> fromName(std::string_view name) {
    std::string lowered = platform::unicode::lowercased(name);
    // Tried before the underscores are replaced, because the English raw values contain them and
    // would no longer match afterwards.
    if (auto exact = fromRawValue(lowered)) return exact;
    // The aliases use hyphens only: "English_7M_Refl" is "english_7m_refl" after lowering and
    // "english-7m-refl" here, and so finds its row.
    std::replace(lowered.begin(), lowered.end(), '_', '-');
    static constexpr std::pair<std::string_view, PocketTtsSmallModel> aliases[] = {
        {"18m", PocketTtsSmallModel::english18m},
        {"english-18m", PocketTtsSmallModel::english18m},
        {"18m-refl", PocketTtsSmallModel::english18mRefl},
        {"english-18m-refl", PocketTtsSmallModel::english18mRefl},
        {"7m", PocketTtsSmallModel::english7m},
        {"english-7m", PocketTtsSmallModel::english7m},
        {"7m-refl", PocketTtsSmallModel::english7mRefl},
        {"english-7m-refl", PocketTtsSmallModel::english7mRefl},
        {"2m", PocketTtsSmallModel::english2m},
        {"english-2m", PocketTtsSmallModel::english2m},
        {"2m-refl", PocketTtsSmallModel::english2mRefl},
        {"english-2m-refl", PocketTtsSmallModel::english2mRefl},
        {"vireon", PocketTtsSmallModel::vireon31m},
        {"vireon-31m", PocketTtsSmallModel::vireon31m},
        {"vireon31m", PocketTtsSmallModel::vireon31m},
        {"vireon-31m-en", PocketTtsSmallModel::vireon31m},
    };
    for (const auto& [alias, model] : aliases)
        if (alias == lowered) return model;
    return std::nullopt;
}

std::string repoSubdirectory(PocketTtsSmallModel model) {
    if (model == PocketTtsSmallModel::vireon31m) return "vireon/vireon-31m-en";
    return "v4/" + std::string(rawValue(model));
}

std::string_view defaultVoice(PocketTtsSmallModel model) {
    return model == PocketTtsSmallModel::vireon31m ? "default" : "alba";
}

} // namespace korvane::PocketTtsSmallPacks
