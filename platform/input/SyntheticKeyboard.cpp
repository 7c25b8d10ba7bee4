/*
 * Turns key names into key codes, announces the resulting presses and releases to this process's
 * listeners, then sends them through XTest and waits for the server. Every name is resolved before
 * anything is announced or sent, so an unknown name leaves the keyboard untouched.
 */
#include "platform/input/SyntheticKeyboard.h"

#include "platform/input/InputError.h"
#include "platform/input/OwnSyntheticInput.h"
#include "platform/input/X11Connection.h"
#include "platform/input/X11Keys.h"

#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>

namespace platform::input {

SyntheticKeyboard::SyntheticKeyboard(const std::string& displayName)
    : connection_(std::make_unique<X11Connection>(displayName)) {
    int eventBase = 0, errorBase = 0, major = 0, minor = 0;
    if (!XTestQueryExtension(connection_->display(), &eventBase, &errorBase, &major, &minor)) {
        throw InputError(InputError::Kind::missingExtension, 0, "the X server lacks the XTest extension");
    }
}

SyntheticKeyboard::~SyntheticKeyboard() = default;

void SyntheticKeyboard::typeCombination(const std::vector<std::string>& keyNames) {
    Display* display = connection_->display();
    std::vector<unsigned> keycodes;
    for (const auto& name : keyNames) {
        unsigned keycode = keycodeOfKey(display, name);
        if (keycode == 0) throw InputError(InputError::Kind::unknownKey, 0, "no key code for " + name);
        keycodes.push_back(keycode);
    }
    std::vector<OwnSyntheticInput::KeyEvent> events;
    for (unsigned keycode : keycodes) events.push_back({keycode, true});
    // Releasing in reverse keeps modifiers down around the keys they modify: Control_L and v give
    // Control_L down, v down, v up, Control_L up.
    for (auto keycode = keycodes.rbegin(); keycode != keycodes.rend(); ++keycode) events.push_back({*keycode, false});
    // Announced before sending, so no listener can see an event first.
    OwnSyntheticInput::announce(events);
    for (const auto& event : events) XTestFakeKeyEvent(display, event.keycode, event.isPress ? True : False, 0);
    // The fake events may still sit in Xlib's output buffer; this round trip sends them and waits
    // until the server has handled them.
    connection_->synchronizeAndTakeError();
}

} // namespace platform::input
