#pragma once

#include <optional>
#include <string>

namespace velmora {

// How a switch presents itself: with or without its visible label, and the
// label that assistive software reads for it (none when absent or empty).
struct VelmoraSwitchToggleStyle {
    bool showsLabel = false;
    std::optional<std::string> voiceOverLabel;

    bool operator==(const VelmoraSwitchToggleStyle&) const = default;
};

} // namespace velmora
