#pragma once

#include <cstdint>

namespace velmora {

// The kinds of input a single-modifier shortcut listens to, numbered as the
// stored event encoding numbers them.
enum class HotKeyTapEventType : uint32_t {
    leftMouseDown = 1,
    rightMouseDown = 3,
    keyDown = 10,
    flagsChanged = 12,
    scrollWheel = 22,
    otherMouseDown = 25,
};

// The listener that feeds a single-modifier shortcut. It may stop
// delivering (a lost connection, a listener switched off); the shortcut's
// watchdog, which runs during an active gesture, then switches it on again.
// A listener that goes off while no gesture runs and can be switched on
// again reports it itself (recoverDisabledTap).
class HotKeyEventTap {
public:
    virtual ~HotKeyEventTap() = default;
    virtual bool isEnabled() const = 0;
    virtual void enable() = 0;
};

} // namespace velmora
