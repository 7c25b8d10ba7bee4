#pragma once

#include <string>

namespace velmora {

// The controller's start and stop action as the practice page offers it
// where no shortcut can start a dictation: its title and symbol now, and
// whether a press starts one.
struct OnboardingDictationAction {
    std::string title;
    std::string symbol;
    bool isEnabled = false;

    bool operator==(const OnboardingDictationAction&) const = default;
};

} // namespace velmora
