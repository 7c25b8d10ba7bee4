#pragma once

#include "Velmora/HotKeys/GlobalHotKeyTrigger.h"

namespace velmora {

// The triggers of both shortcut slots.
struct DualHotKeySelection {
    GlobalHotKeyTrigger toggle = GlobalHotKeyTrigger::leftOption;
    GlobalHotKeyTrigger pushToTalk = GlobalHotKeyTrigger::leftCommand;

    bool operator==(const DualHotKeySelection&) const = default;
};

} // namespace velmora
