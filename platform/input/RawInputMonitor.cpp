#include "platform/input/RawInputMonitor.h"

#include "platform/input/InputError.h"
#include "platform/input/X11Connection.h"
#include "platform/input/X11Keys.h"

#include <X11/XKBlib.h>
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/extensions/XInput2.h>
#include <xcb/xcb.h>

#include <cstdlib>
#include <cstring>

namespace platform::input {
namespace {

std::optional<int32_t> processProperty(Display* display, Window window) {
    Atom property = XInternAtom(display, "_NET_WM_PID", True);
    if (property == None) return std::nullopt;
    Atom type = None;
    int format = 0;
    unsigned long count = 0;
    unsigned long remaining = 0;
    unsigned char* data = nullptr;
    std::optional<int32_t> process;
    if (XGetWindowProperty(display, window, property, 0, 1, False, XA_CARDINAL, &type, &format, &count, &remaining,
                           &data) == Success &&
        data) {
        if (type == XA_CARDINAL && format == 32 && count == 1) {
            // Xlib hands 32-bit items out as longs.
            const long value = *reinterpret_cast<long*>(data);
            if (value > 0) process = static_cast<int32_t>(value);
        }
        XFree(data);
    }
    return process;
}

} // namespace

RawInputMonitor::RawInputMonitor(Handler handler, const std::string& displayName)
    : events_(std::make_unique<X11Connection>(displayName)), queries_(std::make_unique<X11Connection>(displayName)) {
    int screen = 0;
    grabQuestions_ = xcb_connect(displayName.empty() ? nullptr : displayName.c_str(), &screen);
    if (xcb_connection_has_error(grabQuestions_) == 0) {
        xcb_screen_iterator_t screens = xcb_setup_roots_iterator(xcb_get_setup(grabQuestions_));
        for (int index = 0; index < screen && screens.rem > 0; ++index) xcb_screen_next(&screens);
        if (screens.rem > 0) grabQuestionsRoot_ = screens.data->root;
    }
    if (grabQuestionsRoot_ == 0) {
        xcb_disconnect(grabQuestions_);
        grabQuestions_ = nullptr;
    }
    Display* display = events_->display();
    int firstEvent = 0;
    int firstError = 0;
    int major = 2;
    int minor = 2;
    if (!XQueryExtension(display, "XInputExtension", &opcode_, &firstEvent, &firstError) ||
        XIQueryVersion(display, &major, &minor) != Success || major < 2 || (major == 2 && minor < 2)) {
        throw InputError(InputError::Kind::missingExtension, 0, "the X server lacks XInput 2.2");
    }

    // Typed key events arrive from the server's XTEST devices; only those
    // can be this process's own.
    int count = 0;
    if (XIDeviceInfo* devices = XIQueryDevice(display, XIAllDevices, &count)) {
        for (int i = 0; i < count; ++i) {
            if (devices[i].name && std::strstr(devices[i].name, "XTEST")) syntheticDevices_.insert(devices[i].deviceid);
        }
        XIFreeDeviceInfo(devices);
    }

    keyboardMap_ = currentKeyboardMap();
    // Changes of the keyboard map arrive on the same connection as the key
    // events, so every key event after one is read with the new map.
    int xkbOpcode = 0, xkbError = 0, xkbMajor = XkbMajorVersion, xkbMinor = XkbMinorVersion;
    if (XkbQueryExtension(display, &xkbOpcode, &xkbEventBase_, &xkbError, &xkbMajor, &xkbMinor)) {
        const unsigned changes = XkbNewKeyboardNotifyMask | XkbMapNotifyMask;
        XkbSelectEvents(display, XkbUseCoreKbd, changes, changes);
    } else {
        xkbEventBase_ = -1;
    }

    unsigned char bits[XIMaskLen(XI_LASTEVENT)] = {};
    XISetMask(bits, XI_RawKeyPress);
    XISetMask(bits, XI_RawKeyRelease);
    XISetMask(bits, XI_RawButtonPress);
    XIEventMask mask{XIAllMasterDevices, static_cast<int>(sizeof bits), bits};
    XISelectEvents(display, DefaultRootWindow(display), &mask, 1);
    if (int error = events_->synchronizeAndTakeError(); error != 0) {
        throw InputError(InputError::Kind::missingExtension, error, "the X server refused raw input events");
    }

    events_->startReading([this, display, handler = std::move(handler)](void* raw) {
        auto* event = static_cast<XEvent*>(raw);
        if (event->type == MappingNotify) {
            if (event->xmapping.request == MappingModifier || event->xmapping.request == MappingKeyboard) {
                XRefreshKeyboardMapping(&event->xmapping);
                if (keyboardMapChanged()) handler(RawInputEvent{RawInputEvent::Kind::keyboardChanged});
            }
            return;
        }
        if (xkbEventBase_ >= 0 && event->type == xkbEventBase_) {
            const int change = reinterpret_cast<const XkbAnyEvent*>(event)->xkb_type;
            if ((change == XkbMapNotify || change == XkbNewKeyboardNotify) && keyboardMapChanged()) {
                handler(RawInputEvent{RawInputEvent::Kind::keyboardChanged});
            }
            return;
        }
        if (event->type != GenericEvent || event->xcookie.extension != opcode_) return;
        if (!XGetEventData(display, &event->xcookie)) return;
        const auto* rawEvent = static_cast<const XIRawEvent*>(event->xcookie.data);
        RawInputEvent seen;
        bool known = true;
        switch (event->xcookie.evtype) {
        case XI_RawKeyPress:
            seen.kind = RawInputEvent::Kind::keyPress;
            break;
        case XI_RawKeyRelease:
            seen.kind = RawInputEvent::Kind::keyRelease;
            break;
        case XI_RawButtonPress:
            seen.kind = RawInputEvent::Kind::buttonPress;
            break;
        default:
            known = false;
        }
        seen.detail = static_cast<unsigned>(rawEvent->detail);
        seen.isRepeat = (rawEvent->flags & XIKeyRepeat) != 0;
        const int source = rawEvent->sourceid;
        XFreeEventData(display, &event->xcookie);
        if (!known) return;
        if (seen.kind != RawInputEvent::Kind::buttonPress && syntheticDevices_.contains(source) &&
            ownInput_.consume(seen.detail, seen.kind == RawInputEvent::Kind::keyPress)) {
            return;
        }
        handler(seen);
    });
}

RawInputMonitor::~RawInputMonitor() {
    events_->stopReading();
    if (grabQuestions_) xcb_disconnect(grabQuestions_);
}

// The server announces a new keyboard also whenever typing moves from one
// keyboard to another (a typed keystroke through XTest is one): only a
// change of what the keys type is a change.
std::vector<unsigned long> RawInputMonitor::currentKeyboardMap() const {
    std::lock_guard guard(queryLock_);
    std::vector<unsigned long> map;
    if (queries_->isLost()) return map;
    Display* display = queries_->display();
    int first = 0, last = 0, perKey = 0;
    XDisplayKeycodes(display, &first, &last);
    if (last < first) return map;
    if (KeySym* symbols = XGetKeyboardMapping(display, static_cast<KeyCode>(first), last - first + 1, &perKey)) {
        map.assign(symbols, symbols + static_cast<size_t>(last - first + 1) * static_cast<size_t>(perKey));
        XFree(symbols);
    }
    XModifierKeymap* modifiers = XGetModifierMapping(display);
    if (modifiers) {
        map.push_back(static_cast<unsigned long>(modifiers->max_keypermod));
        map.insert(map.end(), modifiers->modifiermap, modifiers->modifiermap + 8 * modifiers->max_keypermod);
        XFreeModifiermap(modifiers);
    }
    return map;
}

bool RawInputMonitor::keyboardMapChanged() {
    std::vector<unsigned long> now = currentKeyboardMap();
    if (now == keyboardMap_) return false;
    keyboardMap_ = std::move(now);
    return true;
}

bool RawInputMonitor::isListening() const {
    return events_->isReading() && !events_->isLost();
}

unsigned RawInputMonitor::keycode(const std::string& keyName, const std::string& placeName) const {
    std::lock_guard guard(queryLock_);
    if (queries_->isLost()) return 0;
    return keycodeOfKeyNow(queries_->display(), keyName, placeName);
}

bool RawInputMonitor::keySwitchesLayout(unsigned keycode) const {
    std::lock_guard guard(queryLock_);
    if (queries_->isLost()) return false;
    return keySwitchesLayoutNow(queries_->display(), keycode);
}

// The raw events come whoever holds the keyboard, so the holder is asked
// for at the press. X has no request that names a grab's owner; trying to
// grab is the way to learn of one. A passive grab of the key by another
// client makes ours fail with BadAccess, with the lock modifiers a lone
// press carries. An active grab of the whole keyboard makes ours answer
// AlreadyGrabbed. For that one round trip the focused window is told of a
// grab (its focus-out and focus-in are marked as such) — the price of asking
// only at a press of the shortcut's own key, never by polling. The keyboard
// is frozen while ours is held, not taken: the shortcut's key is part of
// other programs' combinations (Alt+F4, Alt+Tab), and a key pressed then
// waits and goes where it would have gone, instead of to us.
//
// Each grab leaves in one write with its release behind it, and only then is
// its answer read: the server handles the two with nothing of ours between
// them, so this program, stopped anywhere in its calls (Ctrl+Z, a debugger, a
// frozen cgroup), never holds a key or a frozen keyboard. Releasing a grab
// that was refused releases nothing of anyone else's.
bool RawInputMonitor::isKeyTakenElsewhere(unsigned keycode) const {
    if (keycode == 0 || keycode > 255) return false;
    std::lock_guard guard(queryLock_);
    if (queries_->isLost()) return false;
    if (keyGrabbedElsewhereLocked(keycode)) return true;
    if (!grabQuestions_ || xcb_connection_has_error(grabQuestions_)) return false;
    xcb_connection_t* connection = grabQuestions_;
    const xcb_grab_keyboard_cookie_t grab = xcb_grab_keyboard(connection, 0, grabQuestionsRoot_, XCB_CURRENT_TIME,
                                                              XCB_GRAB_MODE_ASYNC, XCB_GRAB_MODE_SYNC);
    xcb_ungrab_keyboard(connection, XCB_CURRENT_TIME);
    xcb_flush(connection);
    xcb_generic_error_t* error = nullptr;
    xcb_grab_keyboard_reply_t* reply = xcb_grab_keyboard_reply(connection, grab, &error);
    const int status = reply ? reply->status : static_cast<int>(XCB_GRAB_STATUS_SUCCESS);
    std::free(reply);
    std::free(error);
    return status == XCB_GRAB_STATUS_ALREADY_GRABBED || status == XCB_GRAB_STATUS_FROZEN;
}

bool RawInputMonitor::isKeyGrabbedElsewhere(unsigned keycode) const {
    if (keycode == 0 || keycode > 255) return false;
    std::lock_guard guard(queryLock_);
    if (queries_->isLost()) return false;
    return keyGrabbedElsewhereLocked(keycode);
}

bool RawInputMonitor::keyGrabbedElsewhereLocked(unsigned keycode) const {
    Display* display = queries_->display();
    queries_->synchronizeAndTakeError();
    XkbStateRec state{};
    const auto locks =
        static_cast<std::uint16_t>(XkbGetState(display, XkbUseCoreKbd, &state) == Success ? state.locked_mods : 0);
    if (!grabQuestions_ || xcb_connection_has_error(grabQuestions_)) return false;
    xcb_connection_t* connection = grabQuestions_;
    const auto key = static_cast<xcb_keycode_t>(keycode);
    const xcb_void_cookie_t grab = xcb_grab_key_checked(connection, 0, grabQuestionsRoot_, locks, key,
                                                        XCB_GRAB_MODE_ASYNC, XCB_GRAB_MODE_ASYNC);
    xcb_ungrab_key(connection, key, grabQuestionsRoot_, locks);
    xcb_flush(connection);
    xcb_generic_error_t* error = xcb_request_check(connection, grab);
    const bool refused = error && error->error_code == BadAccess;
    std::free(error);
    return refused;
}

bool RawInputMonitor::isKeyDown(unsigned keycode) const {
    if (keycode == 0 || keycode > 255) return false;
    char keys[32] = {};
    std::lock_guard guard(queryLock_);
    if (queries_->isLost()) return false;
    XQueryKeymap(queries_->display(), keys);
    // Xlib copies its reply buffer into the map even when no reply came, so
    // a server that went away during the query would report stray keys.
    if (queries_->isLost()) return false;
    return (static_cast<unsigned char>(keys[keycode / 8]) >> (keycode % 8)) & 1;
}

std::optional<uint64_t> RawInputMonitor::windowUnderPointer() const {
    std::lock_guard guard(queryLock_);
    if (queries_->isLost()) return std::nullopt;
    Display* display = queries_->display();
    Window root = None;
    Window child = None;
    int rootX = 0, rootY = 0, x = 0, y = 0;
    unsigned buttons = 0;
    if (!XQueryPointer(display, DefaultRootWindow(display), &root, &child, &rootX, &rootY, &x, &y, &buttons) ||
        child == None) {
        return std::nullopt;
    }
    return static_cast<uint64_t>(child);
}

std::optional<int32_t> RawInputMonitor::processOfWindow(uint64_t window) const {
    std::lock_guard guard(queryLock_);
    if (queries_->isLost()) return std::nullopt;
    Display* display = queries_->display();
    if (auto process = processProperty(display, window)) return process;
    // A window manager's frame: the application's window is inside it.
    Window root = None, parent = None;
    Window* children = nullptr;
    unsigned count = 0;
    std::optional<int32_t> process;
    if (XQueryTree(display, window, &root, &parent, &children, &count)) {
        for (unsigned i = 0; i < count && !process; ++i) process = processProperty(display, children[i]);
        if (children) XFree(children);
    }
    queries_->synchronizeAndTakeError();
    return process;
}

} // namespace platform::input
