/*
 * Builds the list in two steps: the preferred trigger and the fallbacks are joined first, then one
 * filter is applied to both.
 */
#include "Velmora/HotKeys/GlobalHotKeyAvailabilityPolicy.h"

#include <algorithm>

namespace velmora {

std::vector<GlobalHotKeyTrigger>
GlobalHotKeyAvailabilityPolicy::installationCandidates(GlobalHotKeyTrigger preferred, bool isModifierMonitoringGranted,
                                                       const std::vector<GlobalHotKeyTrigger>& fallbackOrder,
                                                       const std::set<GlobalHotKeyTrigger>& excluding) {
    std::vector<GlobalHotKeyTrigger> list;
    if (keys(preferred).isChord || isModifierMonitoringGranted) list.push_back(preferred);
    list.insert(list.end(), fallbackOrder.begin(), fallbackOrder.end());

    std::vector<GlobalHotKeyTrigger> result;
    for (GlobalHotKeyTrigger trigger : list) {
        if (excluding.contains(trigger) || std::find(result.begin(), result.end(), trigger) != result.end()) continue;
        // Fallback modifiers are dropped here: with rightOption preferred, no grant and the
        // fallbacks controlSpace and leftShift, only controlSpace remains. The result can be
        // empty.
        if (!keys(trigger).isChord && !(isModifierMonitoringGranted && trigger == preferred)) continue;
        result.push_back(trigger);
    }
    return result;
}

} // namespace velmora
