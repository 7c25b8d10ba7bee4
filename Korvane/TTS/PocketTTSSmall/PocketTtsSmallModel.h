#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>

namespace korvane {

// The small PocketTTS packs a caller can choose, in catalogue order: English
// in three sizes, each also as a "refl" variant, and the Vireon model, the
// only pack whose sessions run the Vireon text normaliser.
enum class PocketTtsSmallModel {
    english18m,
    english18mRefl,
    english7m,
    english7mRefl,
    english2m,
    english2mRefl,
    vireon31m,
};

namespace PocketTtsSmallPacks {

inline constexpr std::array<PocketTtsSmallModel, 7> allCases = {
    PocketTtsSmallModel::english18m, PocketTtsSmallModel::english18mRefl, PocketTtsSmallModel::english7m,
    PocketTtsSmallModel::english7mRefl, PocketTtsSmallModel::english2m, PocketTtsSmallModel::english2mRefl,
    PocketTtsSmallModel::vireon31m,
};

// "english_18m_2026-10", ..., "vireon-31m-en".
std::string_view rawValue(PocketTtsSmallModel model);
// Exact, case-sensitive raw values only.
std::optional<PocketTtsSmallModel> fromRawValue(std::string_view text);
// The lenient spelling a user types: any letter case, "_" or "-" between the
// parts, the size alone ("7m-refl") or with the language ("english-2m").
std::optional<PocketTtsSmallModel> fromName(std::string_view name);
// The pack's folder in the repository: "v4/<raw value>" for the English
// packs, "vireon/vireon-31m-en" for the Vireon one.
std::string repoSubdirectory(PocketTtsSmallModel model);
// "alba", or "default" for the Vireon pack.
std::string_view defaultVoice(PocketTtsSmallModel model);

} // namespace PocketTtsSmallPacks

} // namespace korvane
