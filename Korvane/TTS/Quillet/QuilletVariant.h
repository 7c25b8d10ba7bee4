#pragma once

#include "Korvane/ModelHub/Repo.h"
#include "Korvane/TTS/Quillet/QuilletVersion.h"

#include <array>
#include <optional>
#include <string_view>

namespace korvane {

// The precision of the Quillet weights; with the version it picks the model
// repository.
enum class QuilletVariant { int8, fp32 };

namespace QuilletVariants {

inline constexpr std::array<QuilletVariant, 2> allCases = {QuilletVariant::int8, QuilletVariant::fp32};

// "int8" and "fp32".
std::string_view rawValue(QuilletVariant variant);
std::optional<QuilletVariant> fromRawValue(std::string_view text);
// The repository of the variant in the given version.
Repo repo(QuilletVariant variant, QuilletVersion version);
// The repository of the variant in version 1.0.
Repo repo(QuilletVariant variant);
// The variant's folder inside a version's folder: its raw value.
std::string_view subdirectory(QuilletVariant variant);

} // namespace QuilletVariants

} // namespace korvane
