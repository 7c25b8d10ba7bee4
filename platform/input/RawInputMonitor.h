#pragma once

#include "platform/input/OwnSyntheticInput.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

struct xcb_connection_t;

namespace platform::input {

class X11Connection;

// One key or button event of any keyboard or pointer, seen without taking
// it from anyone: other programs still receive it; or a change of the
// keyboard map, in its place among them.
struct RawInputEvent {
    enum class Kind {
        keyPress,
        keyRelease,
        buttonPress,
        // Keys now type other symbols (another layout or option was set, a
        // keyboard was plugged in); key codes looked up before may be stale.
        // Events after it are typed with the new map.
        keyboardChanged,
    };
    Kind kind = Kind::keyPress;
    // The key code, or the button number (4 to 7 are scroll steps).
    unsigned detail = 0;
    // An automatic repeat of a held key.
    bool isRepeat = false;
};

// Watches every key press and release and every button press of the
// display, as they happen. Events this process typed itself (announced
// through OwnSyntheticInput) are skipped.
class RawInputMonitor {
public:
    // Runs on the monitor's own thread.
    using Handler = std::function<void(const RawInputEvent&)>;

    // Throws InputError: noDisplay, or missingExtension without XInput 2.2.
    explicit RawInputMonitor(Handler handler, const std::string& displayName = {});
    // The handler is never called after it returns.
    ~RawInputMonitor();
    RawInputMonitor(const RawInputMonitor&) = delete;
    RawInputMonitor& operator=(const RawInputMonitor&) = delete;

    // Whether events still arrive (the connection is alive).
    bool isListening() const;
    // The key code of an X key name on the keyboard map as it is now; a
    // key that has no unshifted home falls back to the key the keyboard
    // names `placeName` ("LALT"). 0 when the keyboard lacks it.
    unsigned keycode(const std::string& keyName, const std::string& placeName = {}) const;
    // Whether the key, pressed alone, also switches the keyboard layout.
    bool keySwitchesLayout(unsigned keycode) const;
    // Whether a press of `keycode` now belongs to another program: another
    // client holds the whole keyboard (a locked screen, a password prompt)
    // or grabbed this key itself. Asked when a press is seen, not polled.
    bool isKeyTakenElsewhere(unsigned keycode) const;
    // Whether another client grabbed this key itself, for presses with the
    // lock modifiers on now: every such press goes to it. Asks once.
    bool isKeyGrabbedElsewhere(unsigned keycode) const;
    // Whether the key is down right now.
    bool isKeyDown(unsigned keycode) const;
    // The top-level window under the pointer, if any.
    std::optional<uint64_t> windowUnderPointer() const;
    // The process that owns `window`, as the window announces it.
    std::optional<int32_t> processOfWindow(uint64_t window) const;

private:
    std::vector<unsigned long> currentKeyboardMap() const;
    // Under `queryLock_`.
    bool keyGrabbedElsewhereLocked(unsigned keycode) const;
    // On the reader's thread.
    bool keyboardMapChanged();

    std::unique_ptr<X11Connection> events_;
    // Queries run on their own connection, from any thread.
    std::unique_ptr<X11Connection> queries_;
    mutable std::mutex queryLock_;
    // The grabs that ask whether a key is taken go on a connection of the
    // X protocol library alone (under `queryLock_`): each leaves in one
    // write with its release, which Xlib's round trips cannot do, and
    // sharing Xlib's connection would order its lock and the protocol
    // library's both ways. Null where it could not be made.
    xcb_connection_t* grabQuestions_ = nullptr;
    std::uint32_t grabQuestionsRoot_ = 0;
    int opcode_ = 0;
    // The first XKB event code, or -1 without XKB.
    int xkbEventBase_ = -1;
    // What the keys typed when last looked at (reader's thread).
    std::vector<unsigned long> keyboardMap_;
    std::set<int> syntheticDevices_;
    OwnSyntheticInput::Listener ownInput_;
};

} // namespace platform::input
