#pragma once

#include "Korvane/ModelHub/Repo.h"

#include <array>
#include <optional>
#include <string_view>

namespace korvane {

// The two CTC model sets vocabulary boosting can run: each one hub
// repository with a cache folder of its own.
enum class CtcModelVariant {
    ctc110m,
    ctc06b,
};

inline constexpr std::array<CtcModelVariant, 2> allCtcModelVariants = {CtcModelVariant::ctc110m,
                                                                       CtcModelVariant::ctc06b};

std::string_view rawValue(CtcModelVariant variant);
// Exactly the raw values, case-sensitive.
std::optional<CtcModelVariant> ctcModelVariant(std::string_view rawValue);
std::string_view displayName(CtcModelVariant variant);
Repo repo(CtcModelVariant variant);

} // namespace korvane
