#include "platform/input/X11Keys.h"

#include "platform/input/KeyModifiers.h"

#include <X11/Xlib.h>

namespace platform::input {

unsigned modifierMaskOfKey(Display* display, const char* keyName, unsigned fallback) {
    KeyCode keycode = XKeysymToKeycode(display, XStringToKeysym(keyName));
    if (keycode == 0) return fallback;
    XModifierKeymap* map = XGetModifierMapping(display);
    if (!map) return fallback;
    unsigned mask = 0;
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
    if (modifiers & altModifier) mask |= modifierMaskOfKey(display, "Alt_L", Mod1Mask);
    if (modifiers & superModifier) mask |= modifierMaskOfKey(display, "Super_L", Mod4Mask);
    return mask;
}

unsigned keycodeOfKey(Display* display, const std::string& keyName) {
    KeySym keysym = XStringToKeysym(keyName.c_str());
    if (keysym == NoSymbol) return 0;
    return XKeysymToKeycode(display, keysym);
}

} // namespace platform::input
