/*
 * Tests an event's modifier flags against the one key a trigger owns.
 */
#include "Velmora/HotKeys/ModifierEventFlagsPolicy.h"

namespace velmora {

bool ModifierEventFlagsPolicy::hasOtherModifier(uint64_t flagBits, GlobalHotKeyTrigger trigger) {
    const GlobalHotKeyTriggerKeys triggerKeys = keys(trigger);
    if (triggerKeys.isChord) return false;
    // The other side's key shares the family flag, so only its device bit shows it.
    if ((flagBits & deviceFlagsMask & ~triggerKeys.deviceFlag) != 0) return true;
    return (flagBits & familyFlagsMask & ~triggerKeys.familyFlag) != 0;
}

} // namespace velmora
