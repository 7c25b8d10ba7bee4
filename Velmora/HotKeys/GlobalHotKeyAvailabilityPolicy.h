#pragma once

#include "Velmora/HotKeys/GlobalHotKeyTrigger.h"

#include <set>
#include <vector>

namespace velmora {

// Which triggers to try, in order, when a shortcut slot is installed.
struct GlobalHotKeyAvailabilityPolicy {
    // The preferred trigger first, then the fallback order, without
    // duplicates or excluded triggers. A single modifier is a candidate only
    // as the preferred trigger and only when modifier monitoring is granted;
    // a fallback never silently turns a chord preference into a bare
    // modifier.
    static std::vector<GlobalHotKeyTrigger>
    installationCandidates(GlobalHotKeyTrigger preferred, bool isModifierMonitoringGranted,
                           const std::vector<GlobalHotKeyTrigger>& fallbackOrder,
                           const std::set<GlobalHotKeyTrigger>& excluding = {});
};

} // namespace velmora
