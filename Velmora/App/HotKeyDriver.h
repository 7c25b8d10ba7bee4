#pragma once

#include "Velmora/HotKeys/GlobalHotKeyTrigger.h"

namespace velmora {

// One installed shortcut as the controller holds it: the trigger it was
// installed with (possibly a fallback of the preferred one) and the means
// to remove it. The desktop's driver and a test's stand-in both fit.
class HotKeyDriver {
public:
    virtual ~HotKeyDriver() = default;
    virtual GlobalHotKeyTrigger trigger() const = 0;
    // Removes the shortcut; no edge is delivered afterwards.
    virtual void invalidate() = 0;
};

} // namespace velmora
