#pragma once

#include <string>

namespace velmora {

// The status line under the record button.
struct DashboardInlineStatusPresentation {
    enum class Tone { neutral, active, recording, success, warning };

    std::string text;
    std::string symbolName;
    Tone tone = Tone::neutral;

    bool operator==(const DashboardInlineStatusPresentation&) const = default;
};

} // namespace velmora
