#pragma once

#include <optional>
#include <string_view>

namespace korvane {

// Where PocketTTS runs its models; each placement has its own file set.
enum class PocketTtsModelPlacement { gpu, ane, aneState };

constexpr std::string_view rawValue(PocketTtsModelPlacement placement) {
    switch (placement) {
    case PocketTtsModelPlacement::gpu:
        return "gpu";
    case PocketTtsModelPlacement::ane:
        return "ane";
    case PocketTtsModelPlacement::aneState:
        return "ane-state";
    }
    return "gpu";
}

// Exact raw values only: "ane-state" is a placement, "aneState" is not.
constexpr std::optional<PocketTtsModelPlacement> pocketTtsModelPlacement(std::string_view text) {
    for (PocketTtsModelPlacement placement :
         {PocketTtsModelPlacement::gpu, PocketTtsModelPlacement::ane, PocketTtsModelPlacement::aneState})
        if (rawValue(placement) == text) return placement;
    return std::nullopt;
}

} // namespace korvane
