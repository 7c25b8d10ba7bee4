#pragma once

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

} // namespace korvane
