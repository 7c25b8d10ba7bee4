#pragma once

#include "Velmora/HotKeys/GlobalHotKeyEdge.h"
#include "Velmora/HotKeys/GlobalHotKeyTrigger.h"
#include "Velmora/HotKeys/HotKeyBehavior.h"

#include <cstdint>
#include <functional>
#include <memory>

namespace platform::input {
class KeyGrab;
class RawInputMonitor;
} // namespace platform::input

namespace velmora {

class GlobalHotKeyEventProcessor;

// One system-wide shortcut, live from construction until invalidate(). A
// chord is a key grab of Space with its modifiers (Command is the Super
// key, Option the Alt key); a single modifier is watched through the raw
// key events of the display, which takes nothing from other programs. Key
// activity goes to the shortcut's event processor, which reports the edges.
// Used from one thread (the controller's); the edge handler runs on the
// processor's queue.
class GlobalHotKey {
public:
    using EdgeHandler = std::function<void(const GlobalHotKeyEdge&)>;

    // Installs the shortcut on $DISPLAY. Throws GlobalHotKeyError: a chord
    // another program holds gives `registration`, a display without the
    // needed input facilities `eventHandlerInstallation` (chords) or
    // `eventTapUnavailable` (single modifiers). A failed installation
    // leaves nothing behind.
    GlobalHotKey(GlobalHotKeyTrigger trigger, HotKeyBehavior behavior, EdgeHandler onEvent);
    // Invalidates.
    ~GlobalHotKey();
    GlobalHotKey(const GlobalHotKey&) = delete;
    GlobalHotKey& operator=(const GlobalHotKey&) = delete;

    // Releases a held push-to-talk gesture and removes the shortcut; no edge
    // is reported after it returns. Safe to call more than once.
    void invalidate();

    // For a single modifier: `onChange` learns at once, and again whenever a
    // change of the keyboard map changes the answer, whether the shortcut's
    // key also switches the keyboard layout — then one press does both. It
    // runs on the calling thread first, later on the shortcut's own thread.
    // A chord never calls it.
    void observeLayoutSwitchCollision(std::function<void(bool collides)> onChange);
    // For a single modifier: `onTaken` runs (on the shortcut's own thread)
    // for each press of the shortcut's key that went to another program —
    // one that holds the keyboard, as a locked screen does, or grabbed the
    // key. Such a press starts nothing. A chord is not grabbed then at all.
    void observeTakenPresses(std::function<void()> onTaken);
    // For a single modifier: `onChange` learns at once whether another
    // program grabbed the shortcut's key itself (every press then goes to
    // it, and the shortcut does nothing), and again when that changes: at a
    // press that went to it or reached the shortcut once more, and at a
    // change of the keyboard map. It runs on the calling thread first, later
    // on the shortcut's own thread. A chord never calls it: another
    // program's grab of a chord refuses its installation.
    void observeKeyGrabbedElsewhere(std::function<void(bool grabbed)> onChange);

    GlobalHotKeyTrigger trigger() const { return trigger_; }
    uint32_t registrationIdentifier() const { return registrationIdentifier_; }
    // The next identifier of a shortcut driver of this process.
    static uint32_t nextRegistrationIdentifier();

private:
    struct ModifierListener;

    void installKeyGrab();
    void installModifierListener();

    const GlobalHotKeyTrigger trigger_;
    uint32_t registrationIdentifier_ = 0;
    std::shared_ptr<GlobalHotKeyEventProcessor> processor_;
    std::unique_ptr<platform::input::KeyGrab> keyGrab_;
    std::shared_ptr<ModifierListener> modifierListener_;
    std::shared_ptr<platform::input::RawInputMonitor> monitor_;
    bool isInvalidated_ = false;
};

} // namespace velmora
