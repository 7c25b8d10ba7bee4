/*
 * Answers questions about the keyboard map: which key carries a symbol, which modifier bit a key
 * sits on, and whether a lone press changes the layout. The plain lookups use Xlib's own copy of
 * the map, while the two functions ending in Now fetch a fresh XKB description per call and free
 * it on return. Without that description, keycodeOfKeyNow falls back to the plain lookup and
 * keySwitchesLayoutNow answers false.
 */
#include "platform/input/X11Keys.h"

#include "platform/input/KeyModifiers.h"

#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/keysym.h>

#include <cstring>
#include <memory>

namespace platform::input {
namespace {

// The final True frees the description with all its parts, whatever the mask says, so names
// fetched into it later go too.
struct KeyboardMapDeleter {
    void operator()(XkbDescPtr keyboard) const { XkbFreeKeyboard(keyboard, 0, True); }
};
using KeyboardMap = std::unique_ptr<XkbDescRec, KeyboardMapDeleter>;

// Null when the map cannot be fetched, so callers test the result. `parts` must cover everything
// the caller goes on to read.
KeyboardMap currentKeyboardMap(Display* display, unsigned parts) {
    return KeyboardMap(XkbGetMap(display, parts, XkbUseCoreKbd));
}

// The symbols whose lone press leaves another layout in force (locked, or
// latched for the next key). A key that shifts the layout only while held
// (Mode_switch) does nothing when tapped alone.
bool isGroupSwitchSymbol(KeySym symbol) {
    switch (symbol) {
    case XK_ISO_Next_Group:
    case XK_ISO_Next_Group_Lock:
    case XK_ISO_Prev_Group:
    case XK_ISO_Prev_Group_Lock:
    case XK_ISO_First_Group:
    case XK_ISO_First_Group_Lock:
    case XK_ISO_Last_Group:
    case XK_ISO_Last_Group_Lock:
    case XK_ISO_Group_Latch:
    case XK_ISO_Group_Lock:
        return true;
    default:
        return false;
    }
}

} // namespace

unsigned modifierMaskOfKey(Display* display, const char* keyName, unsigned fallback) {
    KeyCode keycode = XKeysymToKeycode(display, XStringToKeysym(keyName));
    // Unused slots of the modifier map hold 0, so a search for key code 0 could match an empty
    // slot.
    if (keycode == 0) return fallback;
    XModifierKeymap* map = XGetModifierMapping(display);
    if (!map) return fallback;
    unsigned mask = 0;
    // The map is eight rows of max_keypermod key codes: Shift, Lock, Control, then Mod1 to Mod5.
    // With 4 keys per row, a match at index 13 lies in row 3 and gives 1 << 3 = 8, which is
    // Mod1Mask.
    for (int modifier = 0; modifier < 8 && mask == 0; ++modifier) {
        for (int i = 0; i < map->max_keypermod; ++i) {
            if (map->modifiermap[modifier * map->max_keypermod + i] == keycode) {
                mask = 1u << modifier;
                break;
            }
        }
    }
    XFreeModifiermap(map);
    return mask != 0 ? mask : fallback;
}

unsigned x11ModifierMask(Display* display, unsigned modifiers) {
    unsigned mask = 0;
    if (modifiers & shiftModifier) mask |= ShiftMask;
    if (modifiers & controlModifier) mask |= ControlMask;
    // Shift and Control have fixed bits, but Alt and Super sit on whichever Mod bit the server's
    // map gives them; the usual bit is only the fallback.
    if (modifiers & altModifier) mask |= modifierMaskOfKey(display, "Alt_L", Mod1Mask);
    if (modifiers & superModifier) mask |= modifierMaskOfKey(display, "Super_L", Mod4Mask);
    return mask;
}

unsigned keycodeOfKey(Display* display, const std::string& keyName) {
    KeySym keysym = XStringToKeysym(keyName.c_str());
    if (keysym == NoSymbol) return 0;
    return XKeysymToKeycode(display, keysym);
}

unsigned keycodeOfKeyNow(Display* display, const std::string& keyName, const std::string& placeName) {
    const KeySym wanted = XStringToKeysym(keyName.c_str());
    if (wanted == NoSymbol) return 0;
    KeyboardMap keyboard = currentKeyboardMap(display, XkbKeyTypesMask | XkbKeySymsMask);
    if (!keyboard || !keyboard->map) return keycodeOfKey(display, keyName);
    // Unshifted first, layout by layout: a key that carries the symbol only
    // on a shifted level (the evdev map's spare <ALT> key has Alt_L there)
    // is no key a user presses for it.
    for (int group = 0; group < XkbNumKbdGroups; ++group) {
        for (int key = keyboard->min_key_code; key <= keyboard->max_key_code; ++key) {
            // Keys differ in how many layouts they have; reading a layout this key lacks would run
            // into symbols that are not its own.
            if (group >= XkbKeyNumGroups(keyboard.get(), key)) continue;
            if (XkbKeySymEntry(keyboard.get(), key, 0, group) == wanted) return static_cast<unsigned>(key);
        }
    }
    if (!placeName.empty() && XkbGetNames(display, XkbKeyNamesMask, keyboard.get()) == Success && keyboard->names &&
        keyboard->names->keys) {
        for (int key = keyboard->min_key_code; key <= keyboard->max_key_code; ++key) {
            const char* name = keyboard->names->keys[key].name;
            // A key name fills up to four bytes and has no terminator when full, as with "LALT",
            // so the comparison must be bounded.
            if (std::strncmp(name, placeName.c_str(), XkbKeyNameLength) == 0) return static_cast<unsigned>(key);
        }
    }
    for (int key = keyboard->min_key_code; key <= keyboard->max_key_code; ++key) {
        const int symbols = XkbKeyNumSyms(keyboard.get(), key);
        for (int i = 0; i < symbols; ++i) {
            if (XkbKeySymsPtr(keyboard.get(), key)[i] == wanted) return static_cast<unsigned>(key);
        }
    }
    return 0;
}

bool keySwitchesLayoutNow(Display* display, unsigned keycode) {
    KeyboardMap keyboard = currentKeyboardMap(display, XkbKeyTypesMask | XkbKeySymsMask | XkbKeyActionsMask);
    if (!keyboard || !keyboard->map) return false;
    const int key = static_cast<int>(keycode);
    if (key < keyboard->min_key_code || key > keyboard->max_key_code) return false;
    for (int group = 0; group < XkbKeyNumGroups(keyboard.get(), key); ++group) {
        if (isGroupSwitchSymbol(XkbKeySymEntry(keyboard.get(), key, 0, group))) return true;
        // Only the unshifted level counts, since the key is pressed alone. An action that sets the
        // group just while the key is held is not matched, as a tap leaves no change behind.
        if (keyboard->server && XkbKeyHasActions(keyboard.get(), key)) {
            const XkbAction* action = XkbKeyActionEntry(keyboard.get(), key, 0, group);
            const unsigned char type = action ? action->type : XkbSA_NoAction;
            if (type == XkbSA_LatchGroup || type == XkbSA_LockGroup) return true;
        }
    }
    return false;
}

} // namespace platform::input
