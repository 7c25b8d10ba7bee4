#pragma once

#include <functional>
#include <memory>
#include <string>

namespace platform::input {

class X11Connection;

// A system-wide key combination: the key, pressed with exactly the given
// modifiers (Caps Lock and Num Lock do not matter), is taken from whatever
// window has the focus and reported here instead. Holding the key reports
// one press; its release reports the release.
class KeyGrab {
public:
    // Edge handler: true for the press, false for the release. It runs on
    // the grab's own thread.
    using Handler = std::function<void(bool pressed)>;

    // `keyName` is an X key name ("space", "F5"); `modifiers` a set of
    // KeyModifier bits. Throws InputError: noDisplay, unknownKey, or
    // grabRefused when another client holds any form of the combination —
    // nothing of this grab is left behind then.
    KeyGrab(const std::string& keyName, unsigned modifiers, Handler handler, const std::string& displayName = {});
    // Releases the combination; the handler is never called after it
    // returns.
    ~KeyGrab();
    KeyGrab(const KeyGrab&) = delete;
    KeyGrab& operator=(const KeyGrab&) = delete;

private:
    void ungrab();

    std::unique_ptr<X11Connection> connection_;
    unsigned keycode_ = 0;
    unsigned modifiers_ = 0;
    unsigned lockVariants_[4] = {};
};

} // namespace platform::input
