#pragma once

#include "Korvane/ModelHub/Repo.h"

#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace korvane {

// The five language variants of the Kokoro model set.
enum class RaruraVavVariant { english, mandarin, japanese, spanish, french };

namespace RaruraVavVariants {

inline constexpr std::array<RaruraVavVariant, 5> allCases = {RaruraVavVariant::english, RaruraVavVariant::mandarin,
                                                             RaruraVavVariant::japanese, RaruraVavVariant::spanish,
                                                             RaruraVavVariant::french};

std::string_view rawValue(RaruraVavVariant variant);
// Exact, case-sensitive raw values only.
std::optional<RaruraVavVariant> fromRawValue(std::string_view text);
// The hub repository whose files the variant uses.
Repo repo(RaruraVavVariant variant);
std::string_view defaultVoice(RaruraVavVariant variant);
const std::vector<std::string>& knownVoices(RaruraVavVariant variant);
// Whether the voice packs lie in "voices/" rather than at the top of the
// repository folder.
bool useVoicesSubdir(RaruraVavVariant variant);

} // namespace RaruraVavVariants

} // namespace korvane
