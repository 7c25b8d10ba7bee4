/*
 * Grabs a key combination on the root window through an X connection of its own and turns the
 * events that come back into press and release calls. The constructor starts reading only after
 * the server has accepted the grabs, and destruction goes the opposite way. A refused grab and a
 * normal ending share the same release step.
 */
#include "platform/input/KeyGrab.h"

#include "platform/input/InputError.h"
#include "platform/input/X11Connection.h"
#include "platform/input/X11Keys.h"

#include <X11/XKBlib.h>
#include <X11/Xlib.h>

namespace platform::input {

KeyGrab::KeyGrab(const std::string& keyName, unsigned modifiers, Handler handler, const std::string& displayName)
    : connection_(std::make_unique<X11Connection>(displayName)) {
    Display* display = connection_->display();
    keycode_ = keycodeOfKey(display, keyName);
    if (keycode_ == 0) throw InputError(InputError::Kind::unknownKey, 0, "no key code for " + keyName);
    modifiers_ = x11ModifierMask(display, modifiers);
    const unsigned numLock = modifierMaskOfKey(display, "Num_Lock", Mod2Mask);
    // X compares modifiers exactly, so each lock state needs its own grab: Control is grabbed
    // plain, with Caps Lock, with Num Lock and with both.
    const unsigned variants[4] = {0, LockMask, numLock, LockMask | numLock};
    for (int i = 0; i < 4; ++i) lockVariants_[i] = variants[i];

    // Held keys repeat as presses alone, without a release in between.
    XkbSetDetectableAutoRepeat(display, True, nullptr);
    Window root = DefaultRootWindow(display);
    for (unsigned variant : lockVariants_) {
        XGrabKey(display, static_cast<int>(keycode_), modifiers_ | variant, root, False, GrabModeAsync, GrabModeAsync);
    }
    // Grab errors arrive asynchronously, so a round trip must collect them. The destructor does
    // not run after a throw, hence the explicit ungrab().
    if (int error = connection_->synchronizeAndTakeError(); error != 0) {
        ungrab();
        throw InputError(InputError::Kind::grabRefused, error,
                         "the key combination " + keyName + " is taken by another program");
    }

    connection_->startReading([this, handler = std::move(handler)](void* raw) {
        auto* event = static_cast<XEvent*>(raw);
        if (event->type != KeyPress && event->type != KeyRelease) return;
        // While the key is held the grab covers the whole keyboard, so other keys can arrive here
        // too.
        if (event->xkey.keycode != keycode_) return;
        handler(event->type == KeyPress);
    });
}

KeyGrab::~KeyGrab() {
    // The reading callback uses this object, so it must end first.
    connection_->stopReading();
    ungrab();
}

void KeyGrab::ungrab() {
    if (connection_->isLost()) return;
    Display* display = connection_->display();
    Window root = DefaultRootWindow(display);
    for (unsigned variant : lockVariants_) XUngrabKey(display, static_cast<int>(keycode_), modifiers_ | variant, root);
    connection_->synchronizeAndTakeError();
}

} // namespace platform::input
