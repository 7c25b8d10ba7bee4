#pragma once

#include "Korvane/ModelHub/Repo.h"

#include <array>
#include <cstdint>
#include <optional>
#include <string>

namespace korvane {

// The published chunk sizes of the English Nemotron streaming models, by
// their length in milliseconds.
enum class NemotronChunkSize : std::int64_t { ms2240 = 2240, ms1120 = 1120, ms560 = 560 };

inline constexpr std::array<NemotronChunkSize, 3> allNemotronChunkSizes{
    NemotronChunkSize::ms2240, NemotronChunkSize::ms1120, NemotronChunkSize::ms560};

constexpr std::int64_t rawValue(NemotronChunkSize size) {
    return static_cast<std::int64_t>(size);
}

// Exactly 2240, 1120 or 560.
std::optional<NemotronChunkSize> nemotronChunkSize(std::int64_t rawValue);
Repo repo(NemotronChunkSize size);
// "nemotron_coreml_<ms>ms".
std::string subdirectory(NemotronChunkSize size);

} // namespace korvane
