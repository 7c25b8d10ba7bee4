#pragma once

#include "Korvane/ModelHub/Repo.h"

#include <array>
#include <optional>
#include <string_view>

namespace korvane {

// The two Morrant model sizes, each a folder of the same hub repository:
// `micro` with 192 prior channels and `nano` with 128.
enum class MorrantVariant { micro, nano };

namespace MorrantVariants {

inline constexpr std::array<MorrantVariant, 2> allCases = {MorrantVariant::micro, MorrantVariant::nano};

// "micro" or "nano"; also the variant's folder in the repository.
std::string_view rawValue(MorrantVariant variant);
std::string_view subdirectory(MorrantVariant variant);
// Exactly "micro" or "nano"; anything else is none.
std::optional<MorrantVariant> fromRawValue(std::string_view text);
Repo repo(MorrantVariant variant);

} // namespace MorrantVariants

} // namespace korvane
