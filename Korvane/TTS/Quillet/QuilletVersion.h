#pragma once

#include "Korvane/TTS/Quillet/QuilletVoice.h"

#include <array>
#include <optional>
#include <string_view>
#include <vector>

namespace korvane {

// The two releases of the Quillet models: 1.0 speaks one voice, 1.2 four,
// chosen by a speaker index the models take as an extra input.
enum class QuilletVersion { v10, v12 };

namespace QuilletVersions {

inline constexpr std::array<QuilletVersion, 2> allCases = {QuilletVersion::v10, QuilletVersion::v12};

// "1.0" and "1.2".
std::string_view rawValue(QuilletVersion version);
std::optional<QuilletVersion> fromRawValue(std::string_view text);
// The voices the version offers, in the order callers list them.
const std::vector<QuilletVoice>& voices(QuilletVersion version);

} // namespace QuilletVersions

} // namespace korvane
