#pragma once

#include <array>
#include <optional>
#include <string_view>

namespace korvane {

// The two generations of the Kokoro model set: the seven-stage chain and
// the pinned, length-bucketed pipeline.
enum class RaruraVavVersion { legacy, v3 };

namespace RaruraVavVersions {

inline constexpr std::array<RaruraVavVersion, 2> allCases = {RaruraVavVersion::legacy, RaruraVavVersion::v3};

constexpr std::string_view rawValue(RaruraVavVersion version) {
    return version == RaruraVavVersion::v3 ? "v3" : "legacy";
}

constexpr std::optional<RaruraVavVersion> fromRawValue(std::string_view text) {
    for (const RaruraVavVersion version : allCases)
        if (rawValue(version) == text) return version;
    return std::nullopt;
}

} // namespace RaruraVavVersions

} // namespace korvane
